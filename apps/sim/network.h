// The simulator's network side: listening addresses, and the Modbus TCP
// gateway's part of taking requests off a connection and answering them.
// The line behind a listener is the same line the pseudo-terminal serves.
#pragma once

#include "mbap.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sim
{

/// Where a listener listens: an IPv4 or IPv6 literal and a port.
struct ListenAddress {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0; ///< 0: any free port (the one taken is printed)
};

/// Parses "ADDR:PORT", ":PORT" (the loopback address), "[V6]:PORT". ADDR is
/// an address literal: nothing is resolved. Nothing, with the reason in
/// `error`, when it is malformed.
std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error);

/// A non-blocking listening TCP socket; -1 with the reason in `error`. `bound`
/// gets "ADDR:PORT" with the port actually taken.
int listenOn(const ListenAddress& address, QString* bound, QString* error);

/// What takeRequest() found at the start of a Modbus TCP client's input.
enum class MbapTake {
    Incomplete, ///< not a whole request yet
    Request,    ///< one request taken off the buffer
    Garbage,    ///< a header no Modbus TCP client sends: protocol id not 0, bad length
};

/// Takes the first request (MBAP header and PDU) off `buffer`.
MbapTake takeRequest(QByteArray& buffer, codec::MbapAdu* request);

/// The Modbus TCP answer a gateway gives to `request` when the line brought
/// `received`: the reply's PDU under the request's transaction and unit id.
/// Nothing when the line brought no reply from that station with a right CRC
/// (silence, a collision, noise): the gateway has nothing to pass on.
std::optional<QByteArray> gatewayAnswer(const codec::MbapAdu& request, const QByteArray& received);

} // namespace sim
