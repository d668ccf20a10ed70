// The window's form controls read and set by objectName, for the rigs that
// drive the window over a real line (ConsoleRig) and in virtual time
// (VirtualRig).
#pragma once

#include "frmmain_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace formcontrols
{

/// Sets one control by objectName: a text box's text, a list's entry by its
/// text, a check box by "1" or "0". False when there is no such control or
/// entry.
inline bool set(const QWidget* w, const QString& name, const QString& value)
{
    if (auto* edit = w->findChild<QLineEdit*>(name)) {
        edit->setText(value);
        return true;
    }
    if (auto* list = w->findChild<QComboBox*>(name)) {
        const int index = list->findText(value);
        if (index < 0)
            return false;
        list->setCurrentIndex(index);
        return list->currentIndex() == index;
    }
    if (auto* box = w->findChild<QCheckBox*>(name)) {
        box->setChecked(value == QLatin1String("1"));
        return true;
    }
    return false;
}

/// What a control shows: a text box's text, a list's current text (empty
/// with no entry), a label's caption, a lamp's colour as "#rrggbb".
inline QString shown(const QWidget* w, const QString& name)
{
    if (auto* edit = w->findChild<QLineEdit*>(name))
        return edit->text();
    if (auto* list = w->findChild<QComboBox*>(name))
        return list->currentText();
    if (auto* label = w->findChild<QLabel*>(name))
        return label->text();
    if (auto* lamp = w->findChild<CircleShape*>(name))
        return lamp->fillColor().name();
    return QStringLiteral("(no control %1)").arg(name);
}

/// Every field, list, caption and lamp of the window's form as
/// "name=value", to show that a reply changed nothing there (the status bar,
/// outside the form, tells each outcome).
inline QStringList snapshot(const QWidget* w)
{
    const QWidget* form = w->findChild<QWidget*>(QStringLiteral("form"));
    QStringList out;
    for (const QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        if (!edit->objectName().isEmpty())
            out << edit->objectName() + QLatin1Char('=') + edit->text();
    }
    for (const QComboBox* list : form->findChildren<QComboBox*>())
        out << QStringLiteral("%1=%2 %3")
                   .arg(list->objectName())
                   .arg(list->currentIndex())
                   .arg(list->currentText());
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->objectName().isEmpty())
            out << label->objectName() + QLatin1Char('=') + label->text();
    }
    for (const CircleShape* lamp : form->findChildren<CircleShape*>())
        out << lamp->objectName() + QLatin1Char('=') + lamp->fillColor().name();
    return out;
}

} // namespace formcontrols
