// The TK40-M module's register map and command words: the contract between
// the console, the command-line client and the module simulator.
#pragma once

#include <QtGlobal>

namespace tk40m {

constexpr int ChannelCount = 4;

// Registers of the module as a whole.
constexpr quint16 RegAutoSendState = 0x0005;    ///< 03/06: 1 on, 0 off
constexpr quint16 RegAutoSendInterval = 0x0006; ///< 03/06: tenths of a second
constexpr quint16 RegAutoSendProtocol = 0x0007; ///< 03/06: 0 protocol 1, 1 protocol 2
constexpr quint16 RegStation = 0x001E;          ///< 03/06: station address
constexpr quint16 RegBaudCode = 0x001F;         ///< 03/06: module baud code (0..11)
constexpr quint16 RegModuleTemp = 0x0020;       ///< 03, read at station 00: tenths
constexpr quint16 RegRandomId = 0x0021;         ///< 03: hardware random number
constexpr quint16 RegStopCode = 0x0022;         ///< 03/06: 0 "1.0", 1 "1.5", 2 "2.0"
constexpr quint16 RegParityCode = 0x0023;       ///< 03/06: 0 none, 1 odd, 2 even
constexpr quint16 RegRestart = 0x0025;          ///< 06: RestartWord restarts the module
constexpr quint16 RegResetComm = 0x0109;        ///< 06: ResetWord resets the line settings
constexpr quint16 RegTemp100 = 0x02A8;          ///< 03, count 2: hundredths, 32-bit

// Per-channel registers: base + channel index (0..3).
constexpr quint16 BaseAd16 = 0x0000;       ///< 03 protocol 1, 04 protocol 2
constexpr quint16 BaseTemperature = 0x0028; ///< 03: tenths, -2048 open sensor
constexpr quint16 BaseUpperLimit = 0x003C;  ///< 03/06: signed tenths
constexpr quint16 BaseLowerLimit = 0x0050;  ///< 03/06: signed tenths
constexpr quint16 BaseInputType = 0x00DC;   ///< 03/06: input type code
constexpr quint16 BaseAdTenths = 0x0190;    ///< 03: converter value, 16-bit form
constexpr quint16 BaseRate = 0x0258;        ///< 03/06: sampling-rate code 0..6
constexpr quint16 BaseOffset = 0x02F8;      ///< 03/06: signed tenths
constexpr quint16 BaseAd32 = 0x0334;        ///< 03, count 2: converter value, 32-bit

/// Written to RegResetComm: within 2 s of power-up the module returns to
/// 9600 baud, 8 N 1, station 1. The module echoes the write.
constexpr quint16 ResetWord = 0x5AA5;
/// Written to RegRestart: the module restarts (new line settings take effect).
constexpr quint16 RestartWord = 0xA55A;

/// The temperature value of an open or missing sensor (tenths).
constexpr qint16 InvalidTemperature = -2048;

/// Module baud codes 0..11 (register RegBaudCode); 0 and 1 are not supported.
constexpr qint32 ModuleBaudRates[12] = {0, 0, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};

} // namespace tk40m
