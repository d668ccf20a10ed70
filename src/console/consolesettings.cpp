/*
 * Stores the port choices and the jobs' response timeout as decimal text in separate groups of the
 * caller's QSettings, and turns missing or unreadable numbers into defaults on loading.
 */
#include "consolesettings.h"

namespace
{
int readIndex(QSettings& store, const QString& key, int fallback)
{
    bool ok = false;
    // " 3 " gives 3; "3x" or empty text gives the fallback. Range is unchecked: "-1" returns -1.
    const int v = store.value(key, fallback).toString().trimmed().toInt(&ok, 10);
    return ok ? v : fallback;
}
} // namespace

ConsoleSettings ConsoleSettings::load(QSettings& store)
{
    ConsoleSettings s;
    store.beginGroup(QStringLiteral("Config"));
    s.comPort = readIndex(store, QStringLiteral("ComPort"), 0);
    s.baudrate = readIndex(store, QStringLiteral("Baudrate"), 0);
    // Without this, the caller's later keys would land under "Config/".
    store.endGroup();
    return s;
}

void ConsoleSettings::save(QSettings& store) const
{
    store.beginGroup(QStringLiteral("Config"));
    store.setValue(QStringLiteral("ComPort"), QString::number(comPort));
    store.setValue(QStringLiteral("Baudrate"), QString::number(baudrate));
    store.endGroup();
    store.sync();
}

JobSettings JobSettings::load(QSettings& store)
{
    JobSettings s;
    store.beginGroup(QStringLiteral("Jobs"));
    const int ms = readIndex(store, QStringLiteral("ResponseTimeout"), 0);
    store.endGroup();
    // A missing or unreadable entry arrives as 0 and fails here, keeping the default.
    if (ms > 0 && ms <= MaxResponseTimeout.count())
        s.responseTimeout = std::chrono::milliseconds(ms);
    return s;
}

void JobSettings::save(QSettings& store) const
{
    store.beginGroup(QStringLiteral("Jobs"));
    store.setValue(QStringLiteral("ResponseTimeout"), QString::number(responseTimeout.count()));
    store.endGroup();
    store.sync();
}
