// How a network line carries the module's RTU frames on its socket: one
// framing object per kind of gateway. RTU over TCP hands the bytes through;
// Modbus TCP sends each frame as one ADU (the station as unit id) and makes
// each answer the RTU frame the gateway put on the line. The line above
// sees the same RTU frames either way. A new kind is a framing here, a case
// in framingFor() (the compiler names a mode without one) and a row in
// codec::networkSchemes(), which also says whether the kind may echo.
#pragma once

#include "mbap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace serial
{

class NetworkFraming
{
public:
    using Trace = std::function<void(const QString&)>;

    virtual ~NetworkFraming() = default;

    /// What goes on the socket for `frame` as written above; empty, with
    /// `error`, when it can't go.
    virtual QByteArray out(const QByteArray& frame, QString* error) = 0;
    /// Whether what the socket receives is taken in as it arrives (in()),
    /// or left in the socket until it is read (its read buffer then holds
    /// the peer back).
    virtual bool takesOnArrival() const = 0;
    /// Takes bytes the socket received; true when answers were dropped.
    virtual bool in(const QByteArray& bytes) = 0;
    /// The RTU bytes ready to hand over, taken.
    virtual QByteArray take() = 0;
    /// Drops what is held: a part of an earlier answer must not join the next.
    virtual void reset() = 0;
    /// Bytes held and not yet handed over.
    virtual int buffered() const = 0;
    virtual codec::MbapDrops drops() const { return {}; }
    /// Answers dropped because they were not read in time.
    virtual qint64 overflowFrames() const { return 0; }

    void setTrace(Trace trace) { trace_ = std::move(trace); }

protected:
    void trace(const QString& text) const
    {
        if (trace_)
            trace_(text);
    }

private:
    Trace trace_;
};

/// The framing of `mode`, holding at most `maxBuffer` bytes of answers.
std::unique_ptr<NetworkFraming> framingFor(codec::NetworkAddress::Mode mode, int maxBuffer);

} // namespace serial
