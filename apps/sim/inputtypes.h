// The module's input types: what each type code measures and how a signal of
// that type becomes the converter-value registers.
#pragma once

#include <QtGlobal>

namespace sim
{

enum class InputKind { Rtd, Thermocouple, Voltage, Current };

struct InputType {
    quint8 code;
    const char* name;
    InputKind kind;
    /// Measuring range in the type's unit: degrees Celsius for the
    /// thermometers, mV or V for the voltage ranges, mA for the current ranges.
    double low;
    double high;
    /// True for the ranges symmetric about zero (they read as signed values).
    bool bipolar;
    /// Counts of the tenths-form converter value per unit (mV, V, mA); for the
    /// thermometers: per ohm (resistance thermometers) or per mV of thermo-emf.
    double countsPerUnit;
};

/// The type of `code`, or nullptr for a code outside the module's table.
const InputType* inputType(quint8 code);

/// All 21 types, in the order of the console's list.
const InputType* inputTypes(int* count);

/// The thermo-emf in mV of a thermocouple at `celsius` with its cold junction
/// at `coldJunction` (a linear approximation good enough for a simulation).
double thermoEmf(const InputType& t, double celsius, double coldJunction);

/// Resistance in ohms of a resistance thermometer (PT100 or PT1000).
double rtdResistance(const InputType& t, double celsius);

} // namespace sim
