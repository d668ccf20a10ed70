/*
 * Translates between RTU frames and what travels on a gateway's socket, with one class per address
 * mode chosen by framingFor(). A written frame passes through out() to the socket; received bytes
 * enter through in(), gather in a buffer and leave as a whole through take(). The Modbus TCP class
 * leaves matching answers to requests to its MbapSession, so out() and in() must work on the same
 * object.
 */
#include "networkframing.h"

#include "codec.h"

#include <utility>

namespace serial
{

namespace
{

/// `tcp://`: the RTU bytes through unchanged, both ways.
class RtuOverTcp final : public NetworkFraming
{
public:
    QByteArray out(const QByteArray& frame, QString*) override { return frame; }
    bool takesOnArrival() const override { return false; }
    bool in(const QByteArray& bytes) override
    {
        held_ += bytes;
        return false;
    }
    QByteArray take() override { return std::exchange(held_, QByteArray()); }
    void reset() override { held_.clear(); }
    int buffered() const override { return int(held_.size()); }

private:
    QByteArray held_;
};

/// `modbus-tcp://`: an ADU per frame, one request outstanding.
class ModbusTcp final : public NetworkFraming
{
public:
    explicit ModbusTcp(int maxBuffer) : maxBuffer_(maxBuffer) {}

    QByteArray out(const QByteArray& frame, QString* error) override
    {
        // One request outstanding: an answer to an earlier one is late and dropped.
        const codec::AduResult adu = session_.request(frame);
        // An empty ADU means the session refused the frame; the caller takes the empty result as
        // failure and reads the text.
        if (adu.adu.isEmpty()) {
            *error = adu.error;
            return {};
        }
        trace(QStringLiteral("# MBAP out: %1 | %2")
                  .arg(codec::GetHEXString(adu.adu.left(codec::mbap::HeaderSize)),
                       codec::GetHEXString(adu.adu.mid(codec::mbap::HeaderSize))));
        return adu.adu;
    }
    bool takesOnArrival() const override { return true; }
    bool in(const QByteArray& bytes) override
    {
        // A copy, since receive() changes the session's counts and they are compared afterwards.
        const codec::MbapDrops before = session_.drops();
        for (const codec::MbapAdu& adu : session_.receive(bytes.constData(), int(bytes.size()))) {
            trace(QStringLiteral("# MBAP in: transaction %1, unit %2, %3")
                      .arg(adu.transaction)
                      .arg(adu.unit)
                      .arg(codec::GetHEXString(adu.pdu)));
            const QByteArray frame = codec::aduToRtu(adu);
            // A frame that doesn't fit is dropped whole, never cut. With a bound of 4096 and 4090
            // bytes held, an 8-byte frame would make 4098 and is dropped, while a 5-byte one still
            // fits.
            if (frames_.size() + frame.size() > maxBuffer_) {
                ++overflowFrames_;
                continue;
            }
            frames_.append(frame);
        }
        const codec::MbapDrops& d = session_.drops();
        // Garbage bytes count for the trace but not for the result: if only garbageBytes rose,
        // from 0 to 3, the line is traced and false returned.
        if (d.total() + d.garbageBytes == before.total() + before.garbageBytes)
            return false;
        trace(QStringLiteral("# MBAP dropped: wrong protocol %1, wrong transaction %2, bad "
                             "length %3, garbage bytes %4")
                  .arg(d.wrongProtocol)
                  .arg(d.wrongTransaction)
                  .arg(d.badLength)
                  .arg(d.garbageBytes));
        return d.total() != before.total();
    }
    QByteArray take() override { return std::exchange(frames_, QByteArray()); }
    void reset() override
    {
        frames_.clear();
        session_.reset();
    }
    // Includes the session's incomplete answer, so this can be above zero while take() returns
    // nothing.
    int buffered() const override { return int(frames_.size() + session_.buffered()); }
    codec::MbapDrops drops() const override { return session_.drops(); }
    qint64 overflowFrames() const override { return overflowFrames_; }

private:
    int maxBuffer_;
    codec::MbapSession session_;
    QByteArray frames_;
    qint64 overflowFrames_ = 0;
};

} // namespace

std::unique_ptr<NetworkFraming> framingFor(codec::NetworkAddress::Mode mode, int maxBuffer)
{
    // No default: a new mode is named by the compiler until it has its framing.
    switch (mode) {
    case codec::NetworkAddress::Mode::RtuOverTcp:
        return std::make_unique<RtuOverTcp>();
    case codec::NetworkAddress::Mode::ModbusTcp:
        return std::make_unique<ModbusTcp>(maxBuffer);
    }
    // Reached only by a value outside the enumerators; the function must still return a framing.
    return std::make_unique<RtuOverTcp>();
}

} // namespace serial
