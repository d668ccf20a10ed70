// Pictures of the windows for the README, taken by the end-to-end tests.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

/// With TK40M_SCREENSHOT_DIR set (tools/screenshot-windows.sh), saves `w` as
/// NAME.png there, as the window system draws it; otherwise does nothing.
inline void screenshot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("TK40M_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    w->raise();
    QTest::qWait(300);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

/// With TK40M_SCREENSHOT_DIR set and a real window system (Xvfb), saves the
/// whole screen as NAME.png there: windows as they stand beside each other.
inline void screenshotScreen(const QString& name)
{
    const QString dir = qEnvironmentVariable("TK40M_SCREENSHOT_DIR");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name +
                                                         QStringLiteral(".png"));
}
