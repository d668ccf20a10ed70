// Fuzz target of the serial port object's polling, over the fake backend and
// a hand-driven clock: open and close, bursts of bytes in chunks of any size
// (floods beyond the receive buffer included), polls at any gaps (the tick
// count wrapping around included), GetData at any moment, writes that fail,
// and the device going away.
//
// Properties, checked against a plain model of what the object promises:
// GetData gives exactly the bytes read since the last call, cut at the
// 20,480-byte receive buffer (or, with none, the first byte of the buffer);
// OnComm is raised once per burst, at the first poll after more than 100 ms
// without new bytes; a port that fails while open is closed and PortLost is
// raised once; OnSend comes with every write.
#include "ccomm.h"
#include "fakeserialbackend.h"
#include "fuzzsupport.h"

#include <QLoggingCategory>

namespace
{

/// The fake backend, noting every byte a read hands out.
class RecordingBackend : public serial::FakeSerialBackend
{
public:
    int read(int port, char* buffer, int capacity) override
    {
        const int n = FakeSerialBackend::read(port, buffer, capacity);
        lastRead = n;
        if (n > 0)
            delivered = QByteArray(buffer, n);
        return n;
    }
    int lastRead = 0;
    QByteArray delivered;
};

const qint32 Rates[] = {9600, 115200, 1200, 43000, 56000, 0};

/// What the object should hold, kept by the rules it promises.
struct Model {
    QByteArray data;
    char first = 0;
    bool busy = false;
    quint32 last = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // An overflow is logged on every poll of a flood; the log is not under test.
    QLoggingCategory::setFilterRules(QStringLiteral("tk40m.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    auto backend = std::make_shared<RecordingBackend>();
    backend->present = {1, 2};
    quint32 now = in.flag() ? 0xFFFFFF00u : 1000u; // start near the wrap or not
    cComm comm(backend);
    comm.setTickSource([&now] { return now; });

    int onComm = 0, portLost = 0, onSend = 0;
    QObject context;
    QObject::connect(&comm, &cComm::OnComm, &context, [&] { ++onComm; });
    QObject::connect(&comm, &cComm::PortLost, &context, [&](const QString&) { ++portLost; });
    QObject::connect(&comm, &cComm::OnSend, &context, [&](const QByteArray&) { ++onSend; });

    Model model;
    QString log;
    while (!in.empty()) {
        const int op = in.byte() % 10;
        switch (op) {
        case 0: {
            const bool wasOpen = comm.PortOpen();
            const qint32 rate = Rates[in.byte() % std::size(Rates)];
            const int port = in.range(1, 3);
            const qint32 r = comm.OpenComm(port, rate, in.range(-1, 2), in.range(-1, 3));
            log += QStringLiteral(" open%1@%2=%3").arg(port).arg(rate).arg(r);
            if (wasOpen)
                FUZZ_CHECK(r == cComm::AlreadyOpen, "an open port opened again:" + log);
            else if (rate == 43000 || rate == 56000 || rate == 0)
                FUZZ_CHECK(r == cComm::BaudNotSupported, "a rate not in the table:" + log);
            FUZZ_CHECK(comm.PortOpen() == (r == cComm::OpenOk || wasOpen), "open state:" + log);
            break;
        }
        case 1:
            comm.CloseComm();
            log += QStringLiteral(" close");
            FUZZ_CHECK(!comm.PortOpen(), "still open after close:" + log);
            break;
        case 2: {
            // A chunk, or a pattern repeated into a flood.
            const QByteArray pattern = in.bytes(16);
            const int times = in.flag() ? in.range(1, 3000) : 1;
            backend->chunks << pattern.repeated(times);
            log += QStringLiteral(" chunk%1").arg(pattern.size() * times);
            break;
        }
        case 3: {
            const quint32 gap = in.flag() ? in.u16() : in.byte();
            now += gap;
            const bool wasOpen = comm.PortOpen();
            const int before = onComm, lostBefore = portLost;
            backend->lastRead = 0;
            comm.Poll();
            log += QStringLiteral(" +%1poll").arg(gap);
            const int n = backend->lastRead;
            if (n > 0) {
                const int kept = qMin(n, cComm::RecvBufferSize - int(model.data.size()));
                if (model.data.isEmpty() && kept > 0)
                    model.first = backend->delivered[0];
                model.data += backend->delivered.left(kept);
                model.busy = true;
                model.last = now;
            }
            const bool lost = n == serial::Gone && wasOpen;
            FUZZ_CHECK(portLost - lostBefore == (lost ? 1 : 0), "PortLost count:" + log);
            if (lost)
                FUZZ_CHECK(!comm.PortOpen(), "a lost port left open:" + log);
            const bool quiet = model.busy && now - model.last > 100u;
            if (quiet)
                model.busy = false;
            FUZZ_CHECK(onComm - before == (quiet ? 1 : 0),
                       QStringLiteral("OnComm %1 times:").arg(onComm - before) + log);
            FUZZ_CHECK(comm.DataLen() == model.data.size(),
                       QStringLiteral("DataLen %1, expected %2:")
                               .arg(comm.DataLen())
                               .arg(model.data.size()) +
                           log);
            break;
        }
        case 4: {
            const QByteArray got = comm.GetData();
            const QByteArray want = model.data.isEmpty() ? QByteArray(1, model.first) : model.data;
            log += QStringLiteral(" get%1").arg(got.size());
            FUZZ_CHECK(got == want, QStringLiteral("GetData gave %1 bytes, expected %2:")
                                            .arg(got.size())
                                            .arg(want.size()) +
                                        log);
            FUZZ_CHECK(comm.DataLen() == 0, "data left after GetData:" + log);
            model.data.clear();
            break;
        }
        case 5:
            backend->gone = in.flag();
            log += backend->gone ? QStringLiteral(" gone") : QStringLiteral(" back");
            break;
        case 6: {
            const int results[] = {serial::Ok, serial::Failed, serial::Gone, serial::NotOpen};
            backend->writeResult = results[in.byte() % 4];
            const bool wasOpen = comm.PortOpen();
            const int sends = onSend, lostBefore = portLost;
            comm.SendData(in.bytes(300));
            log += QStringLiteral(" send=%1").arg(backend->writeResult);
            FUZZ_CHECK(onSend == sends + 1, "no OnSend for a write:" + log);
            const bool lost = wasOpen && backend->writeResult != serial::Ok;
            FUZZ_CHECK(portLost - lostBefore == (lost ? 1 : 0), "PortLost on write:" + log);
            if (lost)
                FUZZ_CHECK(!comm.PortOpen(), "a failed port left open:" + log);
            backend->writeResult = serial::Ok;
            break;
        }
        case 7:
            backend->pending += in.bytes(64);
            log += QStringLiteral(" pending%1").arg(backend->pending.size());
            break;
        case 8:
            now += in.u32();
            log += QStringLiteral(" jump");
            break;
        case 9:
            backend->present = in.flag() ? QSet<int>{1, 2} : QSet<int>{};
            log += backend->present.isEmpty() ? QStringLiteral(" unplug") : QStringLiteral(" plug");
            break;
        }
        FUZZ_CHECK(comm.DataLen() >= 0 && comm.DataLen() <= cComm::RecvBufferSize,
                   "DataLen out of bounds:" + log);
        // Keep the log short enough to print on a failure.
        if (log.size() > 4000)
            log = QStringLiteral(" …") + log.right(2000);
    }
    return 0;
}
