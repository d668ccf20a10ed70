#include "inputtypes.h"

namespace sim
{

namespace
{

// Thermocouple and resistance-thermometer ranges are those of the sensor;
// the converter values of the thermocouples are read in 10 uV steps, those of
// the resistance thermometers in 0.1 ohm steps.
const InputType Types[] = {
    {0x00, "PT100", InputKind::Rtd, -200, 850, false, 10},
    {0x01, "PT1000", InputKind::Rtd, -200, 850, false, 10},
    {0x10, "K", InputKind::Thermocouple, -200, 1372, false, 100},
    {0x11, "J", InputKind::Thermocouple, -210, 1200, false, 100},
    {0x12, "R", InputKind::Thermocouple, -50, 1768, false, 100},
    {0x13, "S", InputKind::Thermocouple, -50, 1768, false, 100},
    {0x14, "T", InputKind::Thermocouple, -200, 400, false, 100},
    {0x15, "E", InputKind::Thermocouple, -200, 1000, false, 100},
    {0x16, "B", InputKind::Thermocouple, 250, 1820, false, 100},
    {0x17, "N", InputKind::Thermocouple, -200, 1300, false, 100},
    {0x20, "0~15mV", InputKind::Voltage, 0, 15, false, 1000},
    {0x21, "+-15mV", InputKind::Voltage, -15, 15, true, 1000},
    {0x22, "0~100mV", InputKind::Voltage, 0, 100, false, 100},
    {0x23, "+-100mV", InputKind::Voltage, -100, 100, true, 100},
    {0x26, "0~1V", InputKind::Voltage, 0, 1, false, 10000},
    {0x27, "+-1V", InputKind::Voltage, -1, 1, true, 10000},
    {0x28, "0~2V", InputKind::Voltage, 0, 2, false, 10000},
    {0x29, "+-2V", InputKind::Voltage, -2, 2, true, 10000},
    {0x40, "0~20mA", InputKind::Current, 0, 20, false, 1000},
    {0x41, "+-20mA", InputKind::Current, -20, 20, true, 1000},
    {0x42, "4~20mA", InputKind::Current, 4, 20, false, 1250},
};

// Mean Seebeck coefficients in mV per degree over the usual working range.
double seebeck(quint8 code)
{
    switch (code) {
    case 0x10:
        return 0.0410; // K
    case 0x11:
        return 0.0540; // J
    case 0x12:
        return 0.0110; // R
    case 0x13:
        return 0.0100; // S
    case 0x14:
        return 0.0450; // T
    case 0x15:
        return 0.0700; // E
    case 0x16:
        return 0.0075; // B
    case 0x17:
        return 0.0330; // N
    default:
        return 0.0;
    }
}

} // namespace

const InputType* inputType(quint8 code)
{
    for (const InputType& t : Types)
        if (t.code == code)
            return &t;
    return nullptr;
}

const InputType* inputTypes(int* count)
{
    if (count)
        *count = int(sizeof(Types) / sizeof(Types[0]));
    return Types;
}

double thermoEmf(const InputType& t, double celsius, double coldJunction)
{
    return seebeck(t.code) * (celsius - coldJunction);
}

double rtdResistance(const InputType& t, double celsius)
{
    // Callendar-Van Dusen without the term below 0 degrees.
    const double r0 = t.code == 0x01 ? 1000.0 : 100.0;
    return r0 * (1.0 + 3.9083e-3 * celsius - 5.775e-7 * celsius * celsius);
}

} // namespace sim
