// Port-parameter table: the baud rates the serial port object can open, each
// with its baud code.
#pragma once

#include <QString>
#include <QStringList>

namespace serial
{

/// Fills the table once per process; later calls do nothing.
void InitPortTables();

/// The baud code of `baudrate`, or -1 when the table has no such rate.
int GetBaudCode(qint32 baudrate);

/// The rate of a baud code, or 0 for a code outside the table.
qint32 BaudRateOfCode(int baudCode);

} // namespace serial
