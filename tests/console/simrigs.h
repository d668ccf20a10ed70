// One test body on either rig: the module simulator's logic on the fake
// backend in virtual time (VirtualRig), or tk40m-sim on a pseudo-terminal and
// the real serial backend (ConsoleRig). The body is a generic lambda given
// the rig's fixture: line() is the module's control (command, read,
// requests), load() the console's window on it (made anew at each call, on
// the same settings), dir() a private folder that holds those settings.
// Both rigs wait with waitFor() and pass(): on the wall clock on the line, on
// the link's clock in virtual time.
#pragma once

#include "simline.h"
#include "simprocess.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace simrigs
{

/// tk40m-sim on a pseudo-terminal, the window on the real serial backend.
class OnTheLine
{
public:
    bool start(const QStringList& args) { return m_sim.start(args); }
    SimProcess& line() { return m_sim; }
    QString dir() const { return m_sim.dir(); }
    ConsoleRig& load()
    {
        m_rig.reset();
        m_rig = std::make_unique<ConsoleRig>(m_sim.link(), m_sim.dir());
        return *m_rig;
    }
    ConsoleRig& rig() { return *m_rig; }

private:
    SimProcess m_sim;
    std::unique_ptr<ConsoleRig> m_rig;
};

/// The simulator's logic on the fake backend, the window's time in hand.
class InVirtualTime
{
public:
    bool start(const QStringList& args)
    {
        m_rig.sim = SimLine::make(args, m_rig.time);
        return m_rig.sim != nullptr;
    }
    SimLine& line() { return *m_rig.sim; }
    QString dir() const { return m_rig.dir.path(); }
    VirtualRig& load()
    {
        m_rig.load();
        return m_rig;
    }
    VirtualRig& rig() { return m_rig; }

private:
    VirtualRig m_rig;
};

/// Runs `body(fixture)` on the real line when `onTheLine`, else in virtual
/// time, the simulator started with `args`; skipped where no pseudo-terminal
/// can be had.
template <class Body> void onEitherRig(bool onTheLine, const QStringList& args, Body body)
{
    onRigOf<OnTheLine, InVirtualTime>(onTheLine, args, body);
}

/// The rig's wait until `done()`, with the objects deleted later gone first
/// at each look (a closed window that deletes itself).
template <class Rig, class Done> bool waitWithDeletes(Rig& rig, Done done, int timeoutMs)
{
    return rig.waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        timeoutMs);
}

} // namespace simrigs
