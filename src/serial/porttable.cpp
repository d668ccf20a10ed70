/*
 * Translates between baud rates and their codes through one table, which either lookup fills on
 * first use, so callers need no set-up call.
 */
#include "porttable.h"

#include <QVector>

namespace serial
{
namespace
{

struct Row {
    QString rate;
    int code;
};

QVector<Row>& table()
{
    static QVector<Row> rows;
    return rows;
}

} // namespace

void InitPortTables()
{
    QVector<Row>& rows = table();
    if (!rows.isEmpty())
        return;
    const char* const rates[] = {"50",    "75",    "110",    "134",    "150",    "300",   "600",
                                 "1200",  "1800",  "2400",   "4800",   "7200",   "9600",  "19200",
                                 "38400", "57600", "115200", "230400", "460800", "921600"};
    // A code is the rate's position in the list: 50 gets 0, 9600 gets 12. A rate inserted before
    // the end would shift the codes after it.
    int code = 0;
    for (const char* rate : rates)
        rows.append({QString::fromLatin1(rate), code++});
}

int GetBaudCode(qint32 baudrate)
{
    InitPortTables();
    for (const Row& row : table()) {
        if (row.rate.toInt() == baudrate)
            return row.code;
    }
    // Zero can't mean "not found" here, as it is the code of 50 baud.
    return -1;
}

qint32 BaudRateOfCode(int baudCode)
{
    InitPortTables();
    for (const Row& row : table()) {
        if (row.code == baudCode)
            return row.rate.toInt();
    }
    return 0;
}

} // namespace serial
