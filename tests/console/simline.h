// The module simulator's logic on the fake serial backend, in virtual time:
// each frame the window writes goes to the simulated bus, whose answer comes
// back byte by byte at the times the line would carry it. The same modules,
// faults and control commands as the simulator on a pseudo-terminal, with the
// window's cycle on a hand-driven clock, so that a test of the window's rules
// does not wait on the wall clock.
#pragma once

#include "bus.h"
#include "ccomm.h"
#include "fakeserialbackend.h"
#include "formcontrols.h"
#include "frmmain.h"
#include "simprocess.h"
#include "virtualtime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

/// The simulated bus behind port COM1 of the fake backend.
class SimLine : public serial::FakeSerialBackend
{
public:
    /// The simulator's command line (as tk40m-sim takes it); nothing when it
    /// is refused.
    static std::shared_ptr<SimLine> make(const QStringList& args,
                                         std::shared_ptr<linking::ManualTimebase> time)
    {
        QString error;
        bool help = false;
        const std::optional<sim::Options> options = sim::parseOptions(args, &error, &help);
        if (!options)
            return nullptr;
        return std::shared_ptr<SimLine>(new SimLine(*options, std::move(time)));
    }

    /// One control command, as the simulator's control socket takes it.
    QString command(const QString& line)
    {
        sim::RunnerAction action = sim::RunnerAction::None;
        return m_bus.command(line, simNow(), &action);
    }
    /// A register as the module holds it ("3 0x29").
    QString read(const QString& reg) { return command(QStringLiteral("read ") + reg).mid(3); }
    /// Every request frame the modules received, as hex text.
    const QStringList& requests() const { return m_requests; }
    /// The last of requests(), or "".
    QString lastRequest() const { return m_requests.isEmpty() ? QString() : m_requests.last(); }

    /// A closed port keeps nothing of what was waiting in it.
    void close(int port) override
    {
        FakeSerialBackend::close(port);
        pending.clear();
        chunks.clear();
    }

    int write(int port, const char* data, int length) override
    {
        const int result = FakeSerialBackend::write(port, data, length);
        if (result != serial::Ok)
            return result;
        const QByteArray frame(data, length);
        if (!m_tx.empty())
            return result; // the module is busy replying: the frame is lost
        m_requests << QString::fromLatin1(frame.toHex(' ').toUpper());
        const std::vector<sim::Bus::Answer> answers = m_bus.onFrame(frame, farEnd(port), simNow());
        const auto base = m_time->now();
        const std::vector<sim::LineChar> chars = m_bus.lineChars(answers);
        for (const sim::LineByte& b : sim::mixOnLine(chars))
            m_tx.push_back({base + b.due, b.byte});
        for (const sim::Bus::Restart& r : sim::Bus::restarts(answers, chars))
            m_restarts.push_back({base + r.after, r.module});
        arm();
        return result;
    }

private:
    struct TxByte {
        linking::Clock::time_point due;
        char byte;
    };

    SimLine(const sim::Options& options, std::shared_ptr<linking::ManualTimebase> time)
        : m_time(std::move(time)), m_bus(options, simNow()), m_timer(m_time->timer())
    {
    }

    /// The line the port was set to, as the modules see it (nothing before
    /// it was set: taken as matching).
    std::optional<sim::LineSettings> farEnd(int port)
    {
        if (!baudCodes.contains(port))
            return std::nullopt;
        sim::LineSettings line;
        line.baud = baudRate(port);
        const int mode = modeWords.value(port);
        const int parity = mode & serial::mode::ParityMask;
        line.parity = parity == serial::mode::ParityEven  ? sim::Parity::Even
                      : parity == serial::mode::ParityOdd ? sim::Parity::Odd
                                                          : sim::Parity::None;
        line.stop = (mode & serial::mode::StopBits2) ? sim::StopBits::Two : sim::StopBits::One;
        return line;
    }

    sim::Millis simNow() const
    {
        return std::chrono::duration_cast<sim::Millis>(m_time->now().time_since_epoch());
    }

    /// Sets the timer for the next byte or restart due.
    void arm()
    {
        auto next = linking::Clock::time_point::max();
        if (!m_tx.empty())
            next = m_tx.front().due;
        for (const auto& r : m_restarts)
            next = std::min(next, r.first);
        if (next == linking::Clock::time_point::max())
            return;
        m_timer->startAt(next, [this] { deliver(); });
    }

    /// Puts every byte that is due into the port's input, restarts the
    /// modules whose time has come.
    void deliver()
    {
        const auto now = m_time->now();
        while (!m_tx.empty() && m_tx.front().due <= now) {
            // What comes while no port is open is lost, as on a real line.
            if (!openPorts.isEmpty())
                pending.append(m_tx.front().byte);
            m_tx.pop_front();
        }
        for (auto it = m_restarts.begin(); it != m_restarts.end();) {
            if (it->first > now) {
                ++it;
                continue;
            }
            m_bus.restartNow(it->second, simNow());
            it = m_restarts.erase(it);
        }
        arm();
    }

    std::shared_ptr<linking::ManualTimebase> m_time;
    sim::Bus m_bus;
    std::unique_ptr<linking::Timebase::Timer> m_timer;
    std::deque<TxByte> m_tx;
    std::vector<std::pair<linking::Clock::time_point, int>> m_restarts;
    QStringList m_requests;
};

/// The console's main window on COM1 = the simulated bus, its cycle in
/// virtual time, its settings in a private file and its message boxes
/// recorded instead of shown.
class VirtualRig
{
public:
    std::shared_ptr<linking::ManualTimebase> time = std::make_shared<linking::ManualTimebase>();
    std::shared_ptr<SimLine> sim;
    QTemporaryDir dir;
    std::unique_ptr<frmMain> w;
    QStringList messages;
    std::unique_ptr<QSignalSpy> ended;   ///< TransactionEnded
    std::unique_ptr<QSignalSpy> replies; ///< ReplyHandled

    /// The simulator's arguments; false when it refused them.
    bool start(const QStringList& args)
    {
        sim = SimLine::make(args, time);
        if (!sim)
            return false;
        load();
        return true;
    }

    /// A new window on the same line and settings (as a second start of the
    /// program would be).
    void load()
    {
        replies.reset();
        ended.reset();
        w.reset();
        const QString ini = dir.filePath(QStringLiteral("console.conf"));
        w = std::make_unique<frmMain>(
            sim, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
            [this](const QString& title, const QString& text, QMessageBox::Icon) {
                messages << title + QLatin1Char('|') + text;
            },
            nullptr, time);
        ended = std::make_unique<QSignalSpy>(w.get(), &frmMain::TransactionEnded);
        replies = std::make_unique<QSignalSpy>(w.get(), &frmMain::ReplyHandled);
    }

    /// Where the window's settings file (console.conf) is.
    QString settingsDir() const { return dir.path(); }

    /// Moves time on until `done()` holds, at most `timeoutMs`; whether it held.
    template <class Done> bool waitFor(Done done, int timeoutMs)
    {
        return virtualtime::advanceUntil(*time, done, std::chrono::milliseconds(timeoutMs),
                                         std::chrono::milliseconds(1));
    }
    /// Lets `ms` pass, the event loop running.
    void pass(int ms)
    {
        virtualtime::advance(*time, std::chrono::milliseconds(ms), std::chrono::milliseconds(1));
    }
    /// Milliseconds on the window's clock.
    qint64 nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time->now().time_since_epoch())
            .count();
    }

    /// Clicks a request button and waits for the reply to be handled.
    bool clickAndWait(const QString& name, int timeoutMs = 10000)
    {
        const qsizetype before = replies->size();
        button(name)->click();
        return waitFor([&] { return replies->size() > before; }, timeoutMs);
    }

    /// Opens COM1 from the port controls at `baud`, with the stop-bit and
    /// parity entries given by their texts.
    bool open(const QString& baud = QStringLiteral("9600"),
              const QString& stop = QStringLiteral("1"),
              const QString& parity = QStringLiteral("None"))
    {
        combo("ComboPort")->setCurrentIndex(0);
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(baud));
        combo("StopBit")->setCurrentIndex(combo("StopBit")->findText(stop));
        combo("Parity")->setCurrentIndex(combo("Parity")->findText(parity));
        button(QStringLiteral("cmdOpenPort"))->click();
        return w->comm()->PortOpen();
    }

    /// As ConsoleRig::set: a text box's text, a list's entry, a check box.
    bool set(const QString& name, const QString& value)
    {
        return formcontrols::set(w.get(), name, value);
    }

    /// As ConsoleRig::shown.
    QString shown(const QString& name) const { return formcontrols::shown(w.get(), name); }

    /// As ConsoleRig::snapshot: every field, list, caption and lamp of the form.
    QStringList snapshot() const { return formcontrols::snapshot(w.get()); }

    /// The last reply the window handled, as hex text.
    QString lastReply() const
    {
        return replies->isEmpty()
                   ? QString()
                   : QString::fromLatin1(replies->last().at(0).toByteArray().toHex(' ').toUpper());
    }

    QComboBox* combo(const char* name) const { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const QString& name) const { return w->findChild<QPushButton*>(name); }

    /// Clicks a request button and moves time on until its transaction has
    /// ended; the outcome, or -1 when it did not end within `timeoutMs`.
    int clickAndEnd(const QString& name, int timeoutMs = 5000)
    {
        const qsizetype before = ended->size();
        button(name)->click();
        if (!virtualtime::advanceUntil(
                *time, [&] { return ended->size() > before; }, std::chrono::milliseconds(timeoutMs),
                std::chrono::milliseconds(1)))
            return -1;
        return ended->at(before).first().toInt();
    }
};

/// Runs `body(rig)` with the simulator started with `args`: on an
/// `InVirtualTime` rig, or with `onLine` on an `OnTheLine` one (the simulator
/// on a pseudo-terminal, the real serial backend), skipped where there is no
/// pseudo-terminal.
template <class OnTheLine, class InVirtualTime, class Body>
void onRigOf(bool onLine, const QStringList& args, Body body)
{
    if (onLine) {
        OnTheLine rig;
        if (!rig.start(args))
            QSKIP("no pseudo-terminal for the module simulator here");
        body(rig);
    } else {
        InVirtualTime rig;
        QVERIFY2(rig.start(args), qPrintable(args.join(QLatin1Char(' '))));
        body(rig);
    }
}

/// onRigOf() with the window loaded as the simulator starts: a LineRig or a
/// VirtualRig.
template <class Body> void onRig(bool onLine, const QStringList& args, Body body)
{
    onRigOf<LineRig, VirtualRig>(onLine, args, body);
}
