/*
 * Carries RTU frames over either a serial line or a TCP stream, with `network_` deciding on each
 * call which of the two is used. open() sets that flag from the form of the address, and write(),
 * read(), configure() and discardInput() follow it, so open() has to come first. In Modbus TCP
 * mode `session_` wraps each outgoing frame in an ADU and turns the answers back into RTU frames;
 * RTU over TCP passes the bytes unchanged.
 */
#include "portline.h"

#include "codec.h"
#include "qtserialline.h"
#ifdef Q_OS_LINUX
#include "serialline.h"
#endif

namespace cli
{

std::optional<PortLine::Kind> PortLine::chosenKind(QString* error)
{
#ifdef Q_OS_LINUX
    const QString chosen = qEnvironmentVariable("TK40M_SERIAL_LINE");
    if (chosen.isEmpty() || chosen == QLatin1String("posix"))
        return Kind::Posix;
    if (chosen == QLatin1String("qt"))
        return Kind::Qt;
    *error = QStringLiteral("TK40M_SERIAL_LINE=%1: no such line (posix or qt)").arg(chosen);
    return std::nullopt;
#else
    Q_UNUSED(error);
    return Kind::Qt;
#endif
}

PortLine::PortLine()
{
    // The constructor has no way to report an error, so a bad value falls back to Qt here, and
    // open() asks chosenKind() again and fails with the message.
    QString ignored;
    // A wrong choice is told when a port is opened.
    makeLines(chosenKind(&ignored).value_or(Kind::Qt));
}

void PortLine::makeLines(Kind kind)
{
    kind_ = kind;
#ifdef Q_OS_LINUX
    if (kind == Kind::Posix) {
        serial_ = std::make_unique<serial::SerialLine>();
        stream_ = makePosixTcpStream();
        return;
    }
#endif
    serial_ = std::make_unique<serial::QtSerialLine>();
    stream_ = makeQtTcpStream();
}

bool PortLine::open(const QString& device, const serial::LineSettings& settings, QString* error)
{
    // Closing comes first because makeLines() below may replace both line objects, and because the
    // new address may be of the other sort than the last.
    close();
    const std::optional<Kind> kind = chosenKind(error);
    if (!kind)
        return false;
    if (*kind != kind_)
        makeLines(*kind);
    if (!codec::looksLikeNetworkAddress(device)) {
        network_ = false;
        return serial_->open(device, settings, error);
    }
    const codec::NetworkAddressResult parsed = codec::parseNetworkAddress(device);
    if (!parsed.address) {
        *error = QStringLiteral("%1: %2").arg(device, parsed.error);
        return false;
    }
    address_ = *parsed.address;
    if (!stream_->connect(address_, error))
        return false;
    // Set only once the connection stands; a failed connect returns before the flag, the settings
    // and the session are touched.
    network_ = true;
    settings_ = settings;
    session_.reset();
    return true;
}

bool PortLine::configure(const serial::LineSettings& settings, QString* error)
{
    if (!network_)
        return serial_->configure(settings, error);
    settings_ = settings;
    return true;
}

void PortLine::close()
{
    // Both are closed whatever `network_` says, so open() can switch between serial and network
    // without leaving the other one open.
    serial_->close();
    stream_->close();
}

bool PortLine::write(const QByteArray& bytes, QString* error)
{
    if (!network_)
        return serial_->write(bytes, error);
    QByteArray out = bytes;
    if (address_.mode == codec::NetworkAddress::Mode::ModbusTcp) {
        const codec::AduResult adu = session_.request(bytes);
        // An empty ADU means the frame could not be wrapped; nothing is sent then.
        if (adu.adu.isEmpty()) {
            *error = adu.error;
            return false;
        }
        out = adu.adu;
        trace(QStringLiteral("# MBAP out: %1 | %2")
                  .arg(codec::GetHEXString(out.left(codec::mbap::HeaderSize)),
                       codec::GetHEXString(out.mid(codec::mbap::HeaderSize))));
    }
    return stream_->send(out, error);
}

QByteArray PortLine::read(serial::Clock::time_point until, QString* error)
{
    if (!network_)
        return serial_->read(until, error);
    // TCP keeps no message bounds, so one receive may bring only part of an answer. The loop goes
    // on until a frame is complete, and since `until` is a fixed point in time, further rounds
    // don't lengthen the wait.
    for (;;) {
        const QByteArray bytes = stream_->receive(until, error);
        if (bytes.isEmpty() || address_.mode == codec::NetworkAddress::Mode::RtuOverTcp)
            return bytes;
        const codec::MbapDrops& drops = session_.drops();
        // `drops` is a reference to running counters, so the sum is copied before receive()
        // changes them. With 2 drops and 5 garbage bytes it is 7; three more garbage bytes make it
        // 10, and the trace then tells the totals, not the increase.
        const qint64 dropsBefore = drops.total() + drops.garbageBytes;
        const QVector<codec::MbapAdu> answers =
            session_.receive(bytes.constData(), int(bytes.size()));
        for (const codec::MbapAdu& adu : answers)
            trace(QStringLiteral("# MBAP in: transaction %1, unit %2, %3")
                      .arg(adu.transaction)
                      .arg(adu.unit)
                      .arg(codec::GetHEXString(adu.pdu)));
        if (drops.total() + drops.garbageBytes != dropsBefore)
            trace(QStringLiteral("# MBAP dropped: wrong protocol %1, wrong transaction %2, bad "
                                 "length %3, garbage bytes %4")
                      .arg(drops.wrongProtocol)
                      .arg(drops.wrongTransaction)
                      .arg(drops.badLength)
                      .arg(drops.garbageBytes));
        const QByteArray rtu = codec::MbapSession::rtuFrames(answers);
        if (!rtu.isEmpty())
            return rtu;
    }
}

void PortLine::discardInput()
{
    if (!network_) {
        serial_->discardInput();
        return;
    }
    stream_->discardInput();
    // A part of an earlier answer must not join the next one.
    if (address_.mode == codec::NetworkAddress::Mode::ModbusTcp)
        session_.reset();
}

} // namespace cli
