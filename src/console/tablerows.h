// The cells of a result table as text, one "a|b|c" line per row: what the
// configuration and bus-survey windows report of their tables.
#pragma once

#include <QStringList>
#include <QTableWidget>

inline QStringList tableRows(const QTableWidget* table)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}
