// End-to-end test helpers: the module simulator started as a child process on
// a pseudo-terminal, and the console's main window attached to it through the
// real serial backend.
#pragma once

#include "../support/simprocess.h"
#include "ccomm.h"
#include "formcontrols.h"
#include "frmmain.h"
#include "linebackend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

/// tk40m-sim running with a control socket and a link to its terminal in a
/// private directory, logging every request it receives.
class SimProcess : public testsupport::SimProcess
{
public:
    bool start(const QStringList& args)
    {
        return testsupport::SimProcess::start(args, ControlLinkVerbose);
    }
};

/// The console's main window on port COM1 = the simulator's terminal, with its
/// settings in a private file and its message boxes recorded instead of shown.
class ConsoleRig
{
public:
    /// Loads the window with COM1 standing for `device`.
    ConsoleRig(const QString& device, const QString& settingsDir) { attach(device, settingsDir); }

protected:
    /// No window yet: attach() makes it.
    ConsoleRig() = default;

    /// A new window with COM1 standing for `device`.
    void attach(const QString& device, const QString& settingsDir)
    {
        bursts.reset();
        ended.reset();
        replies.reset();
        w.reset();
        const QString ini = settingsDir + QStringLiteral("/console.conf");
        auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, device}});
        w = std::make_unique<frmMain>(
            backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
            [this](const QString& title, const QString& text, QMessageBox::Icon) {
                messages << title + QLatin1Char('|') + text;
            });
        replies = std::make_unique<QSignalSpy>(w.get(), &frmMain::ReplyHandled);
        ended = std::make_unique<QSignalSpy>(w.get(), &frmMain::TransactionEnded);
        bursts = std::make_unique<QSignalSpy>(w->comm(), &cComm::OnComm);
    }

public:
    /// Opens COM1 from the port controls at `baud`, with the stop-bit and
    /// parity entries given by their texts.
    bool open(const QString& baud = QStringLiteral("9600"),
              const QString& stop = QStringLiteral("1"),
              const QString& parity = QStringLiteral("None"))
    {
        combo("ComboPort")->setCurrentIndex(combo("ComboPort")->findText(QStringLiteral("COM1")));
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(baud));
        combo("StopBit")->setCurrentIndex(combo("StopBit")->findText(stop));
        combo("Parity")->setCurrentIndex(combo("Parity")->findText(parity));
        button("cmdOpenPort")->click();
        return w->comm()->PortOpen();
    }

    /// Sets one control by objectName: a text box's text, a list's entry by
    /// its text, a check box by "1" or "0". False when there is no such
    /// control or entry.
    bool set(const QString& name, const QString& value)
    {
        return formcontrols::set(w.get(), name, value);
    }

    /// What a control shows: a text box's text, a list's current text (empty
    /// with no entry), a label's caption, a lamp's colour as "#rrggbb".
    QString shown(const QString& name) const { return formcontrols::shown(w.get(), name); }

    /// Every field, list, caption and lamp of the window's form as
    /// "name=value", to show that a reply changed nothing there (the status
    /// bar, outside the form, tells each outcome).
    QStringList snapshot() const { return formcontrols::snapshot(w.get()); }

    QComboBox* combo(const char* name) const { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const QString& name) const { return w->findChild<QPushButton*>(name); }

    /// Clicks a request button and waits for the reply to be handled.
    bool clickAndWait(const QString& name, int timeoutMs = 10000)
    {
        const qsizetype before = replies->size();
        button(name)->click();
        return replies->size() > before || replies->wait(timeoutMs);
    }

    /// Clicks a request button and waits until its transaction has ended;
    /// the outcome, or -1 when it did not end within `timeoutMs`.
    int clickAndEnd(const QString& name, int timeoutMs = 5000)
    {
        const qsizetype before = ended->size();
        button(name)->click();
        if (!QTest::qWaitFor([&] { return ended->size() > before; }, timeoutMs))
            return -1;
        return ended->at(before).first().toInt();
    }

    /// Milliseconds on the window's clock (the steady clock here).
    qint64 nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    /// Waits until `done()` holds, at most `timeoutMs`; whether it held.
    template <class Done> bool waitFor(Done done, int timeoutMs)
    {
        return QTest::qWaitFor(done, timeoutMs);
    }
    /// Lets `ms` pass, the event loop running.
    void pass(int ms) { QTest::qWait(ms); }

    /// The last reply the window handled, as hex text.
    QString lastReply() const
    {
        return replies->isEmpty()
                   ? QString()
                   : QString::fromLatin1(replies->last().at(0).toByteArray().toHex(' ').toUpper());
    }

    /// The monitor's lines for a request and, when given, its reply.
    static QString sentLines(const QString& frame)
    {
        return QStringLiteral("发送: \r\n") + frame + QStringLiteral("\r\n");
    }
    static QString receivedLines(const QString& reply)
    {
        return QStringLiteral("接收: \r\n") + reply + QStringLiteral("\r\n");
    }

    std::unique_ptr<frmMain> w;
    QStringList messages;
    std::unique_ptr<QSignalSpy> replies; ///< ReplyHandled
    std::unique_ptr<QSignalSpy> ended;   ///< TransactionEnded
    std::unique_ptr<QSignalSpy> bursts;  ///< the serial port object's OnComm
};

/// The simulator on a pseudo-terminal and the window on it through the real
/// serial backend, with VirtualRig's start(), load() and sim->, so that one
/// test body runs on either rig.
class LineRig : public ConsoleRig
{
public:
    std::unique_ptr<SimProcess> sim = std::make_unique<SimProcess>();

    /// Starts the simulator with `args` and loads the window on it; false
    /// when the simulator could not start (no pseudo-terminal here).
    bool start(const QStringList& args)
    {
        if (!sim->start(args))
            return false;
        load();
        return true;
    }
    /// A new window on the same line and settings.
    void load() { attach(sim->link(), sim->dir()); }
    /// Where the window's settings file (console.conf) is.
    QString settingsDir() const { return sim->dir(); }
};
