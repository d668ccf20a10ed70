// Field changes written as one line, so a failing comparison shows them:
// text `c="…"`, caption `c^"…"`, selection `c#n`, fill colour `c%n`.
#pragma once

#include "requests.h"

#include <QStringList>
#include <QVector>

inline QString fieldChangeText(const QVector<protocol::FieldChange>& changes)
{
    using protocol::FieldChange;
    QStringList parts;
    for (const FieldChange& c : changes) {
        switch (c.kind) {
        case FieldChange::Text:
            parts << c.control + "=\"" + c.value.toString() + '"';
            break;
        case FieldChange::Caption:
            parts << c.control + "^\"" + c.value.toString() + '"';
            break;
        case FieldChange::Selection:
            parts << c.control + '#' + QString::number(c.value.toInt());
            break;
        case FieldChange::FillColor:
            parts << c.control + '%' + QString::number(c.value.toInt());
            break;
        }
    }
    return parts.join(QStringLiteral("; "));
}
