// Soak of the window's request/reply cycle against the module simulator: N
// reads through the request buttons, over a pseudo-terminal and the
// QSerialPort backend, each reply checked against the register the simulator
// holds (its control command "read 3|4 REG") and each decoded field against
// what that register decodes to. Prints the process's resident memory and
// open descriptors at the start, after a warm-up and at the end.
//
//   bench_soak_console PTY CONTROL_SOCKET [CYCLES=500] [BAUD=115200] [CLEAR_EVERY=0]
//
// With CLEAR_EVERY > 0 the traffic monitor is cleared (button Command23) after
// every CLEAR_EVERY cycles, as a technician does in a long session: the
// monitor keeps every line until it is cleared, so without that the window
// grows by the monitor's text.
// The simulator must run with --no-drift at BAUD, station 1.
#include "ccomm.h"
#include "codec.h"
#include "control.h"
#include "decoding.h"
#include "frmmain.h"
#include "linebackend.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace
{

/// One read of the rotation: its button, the register it reads (a channel
/// register's base; the channel is added), function and register count.
struct Read {
    const char* button;
    quint8 function;
    quint16 reg;
    bool perChannel;
    int count;
};

const Read Rotation[] = {
    {"Command8", 3, 0x0028, true, 1},   // TC
    {"Command12", 3, 0x00DC, true, 1},  // IN_Type (sets the scaling of the next reads)
    {"Command18", 3, 0x0190, true, 1},  // ADCH1, MAV
    {"Command47", 3, 0x0000, true, 1},  // CH_data16Bit, MAV
    {"Command46", 4, 0x0000, true, 1},  // CH_data16BitX2, MAV
    {"Command10", 3, 0x02F8, true, 1},  // tadjust
    {"Command14", 3, 0x003C, true, 1},  // Conversion_H
    {"Command16", 3, 0x0050, true, 1},  // Conversion_L
    {"Command35", 3, 0x0258, true, 1},  // UP_speed1
    {"Command20", 3, 0x001E, false, 1}, // fhGPRSaddr
    {"Command7", 3, 0x001F, false, 1},  // bt
    {"Command36", 3, 0x0021, false, 1}, // random_ID
    {"Command25", 3, 0x0020, false, 1}, // NtcTemp, asked at station 00
    {"Command65", 3, 0x0022, false, 1}, // usart_stop
    {"Command55", 3, 0x0023, false, 1}, // usart_PS
    {"Command11", 3, 0x02A8, false, 2}, // tempdata, 32-bit
    {"Command26", 3, 0x0006, false, 1}, // SNEDTIME
    {"Command2", 3, 0x0005, false, 1},  // autosenden
    {"Command24", 3, 0x0007, false, 1}, // protocol
};

struct Usage {
    qint64 rssKb = 0;
    int fds = 0;
};

Usage usage()
{
    Usage u;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                u.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    u.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    return u;
}

/// The value a field shows now, in the form FieldChange carries.
QVariant shown(frmMain& w, const protocol::FieldChange& c)
{
    QWidget* target = w.findChild<QWidget*>(c.control);
    switch (c.kind) {
    case protocol::FieldChange::Text:
        if (auto* e = qobject_cast<QLineEdit*>(target))
            return e->text();
        break;
    case protocol::FieldChange::Selection:
        if (auto* b = qobject_cast<QComboBox*>(target))
            return b->currentIndex();
        break;
    case protocol::FieldChange::Caption:
        if (auto* l = qobject_cast<QLabel*>(target))
            return l->text();
        break;
    case protocol::FieldChange::FillColor:
        if (auto* s = qobject_cast<CircleShape*>(target))
            return s->fillColor() == QColor::fromRgb(protocol::colourToRgb(c.value.toLongLong()))
                       ? c.value
                       : QVariant(s->fillColor().name());
        break;
    }
    return QStringLiteral("(no such field)");
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PTY CONTROL_SOCKET [CYCLES] [BAUD] [CLEAR_EVERY]\n",
                     argv[0]);
        return 2;
    }
    const QString pty = QString::fromLocal8Bit(argv[1]);
    const QString control = QString::fromLocal8Bit(argv[2]);
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 500;
    const int baud = argc > 4 ? std::atoi(argv[4]) : 115200;
    const int clearEvery = argc > 5 ? std::atoi(argv[5]) : 0;
    const Usage atStart = usage();

    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, pty}});
    int messages = 0;
    frmMain w(
        backend,
        [] {
            return std::make_unique<QSettings>(QDir::tempPath() + "/tk40m-soak.ini",
                                               QSettings::IniFormat);
        },
        [&messages](const QString&, const QString& text, QMessageBox::Icon) {
            ++messages;
            std::fprintf(stderr, "message box: %s\n", qPrintable(text));
        });
    w.show();
    if (w.comm()->OpenComm(1, baud, 0, 0) != cComm::OpenOk) {
        std::fprintf(stderr, "cannot open %s at %d\n", qPrintable(pty), baud);
        return 1;
    }
    w.findChild<QLineEdit*>("Slaveaddr")->setText(QStringLiteral("1"));
    QComboBox* chx = w.findChild<QComboBox*>("CHx");
    const Usage afterOpen = usage();

    int done = 0, lost = 0, wrongBytes = 0, wrongFields = 0, good = 0;
    Usage afterWarmUp, atLastCycle;
    QElapsedTimer clock;
    clock.start();
    bool waiting = false;
    QByteArray expectedReply;
    qint32 expectedCode = 0;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(3000);

    std::function<void()> next = [&] {
        if (done == 10)
            afterWarmUp = usage();
        if (done >= cycles) {
            atLastCycle = usage();
            app.quit();
            return;
        }
        const Read& r = Rotation[done % std::size(Rotation)];
        const int ch = (done / int(std::size(Rotation))) % 4;
        chx->setCurrentIndex(ch);
        const quint16 reg = quint16(r.reg + (r.perChannel ? ch : 0));
        const QString answer =
            sim::sendControl(control, QStringLiteral("read %1 %2").arg(r.function).arg(reg))
                .value_or(QString());
        if (!answer.startsWith(QLatin1String("ok "))) {
            std::fprintf(stderr, "simulator: read %d 0x%04X: %s\n", r.function, reg,
                         qPrintable(answer));
            app.exit(1);
            return;
        }
        const qint64 value = answer.mid(3).toLongLong();
        // The module answers under its own address, and a request to station
        // 00 under 00.
        const bool station00 = QByteArray(r.button) == "Command25";
        QByteArray body;
        body.append(char(station00 ? 0 : 1)).append(char(r.function)).append(char(2 * r.count));
        for (int i = r.count - 1; i >= 0; --i)
            body.append(char((value >> (16 * i + 8)) & 0xFF))
                .append(char((value >> (16 * i)) & 0xFF));
        expectedReply = codec::appendCrc(body);
        waiting = true;
        watchdog.start();
        w.findChild<QPushButton*>(r.button)->click();
        expectedCode = w.PendingCmd;
    };

    QObject::connect(&w, &frmMain::ReplyHandled, &w, [&](const QByteArray& reply) {
        if (!waiting)
            return;
        waiting = false;
        watchdog.stop();
        const Read& r = Rotation[done % std::size(Rotation)];
        bool ok = true;
        if (reply != expectedReply) {
            ++wrongBytes;
            ok = false;
            std::fprintf(stderr, "cycle %d %s: reply %s, the module holds %s\n", done, r.button,
                         qPrintable(codec::GetHEXString(reply)),
                         qPrintable(codec::GetHEXString(expectedReply)));
        }
        const protocol::ReplyEffects fx = protocol::decodeReply(
            expectedCode, expectedReply, w.findChild<QComboBox*>("IN_Type")->currentIndex(), false);
        for (const protocol::FieldChange& c : fx.changes) {
            const QVariant now = shown(w, c);
            if (now != c.value) {
                ++wrongFields;
                ok = false;
                std::fprintf(stderr, "cycle %d %s: %s shows %s, the module's value gives %s\n",
                             done, r.button, qPrintable(c.control), qPrintable(now.toString()),
                             qPrintable(c.value.toString()));
            }
        }
        good += ok ? 1 : 0;
        ++done;
        if (clearEvery > 0 && done % clearEvery == 0)
            w.findChild<QPushButton*>("Command23")->click();
        if (done % 100 == 0) {
            const Usage u = usage();
            std::printf("cycle %d: %.1f s, RSS %lld kB, %d fds, monitor %lld characters\n", done,
                        clock.elapsed() / 1000.0, u.rssKb, u.fds, qint64(w.monitorText().size()));
            std::fflush(stdout);
        }
        QTimer::singleShot(0, &w, next);
    });
    QObject::connect(&watchdog, &QTimer::timeout, &w, [&] {
        waiting = false;
        ++lost;
        std::fprintf(stderr, "cycle %d %s: no reply within 3 s\n", done,
                     Rotation[done % std::size(Rotation)].button);
        ++done;
        QTimer::singleShot(0, &w, next);
    });

    QTimer::singleShot(0, &w, next);
    const int rc = app.exec();
    const Usage atEnd = usage();
    const double seconds = clock.elapsed() / 1000.0;

    std::printf("window soak: %d cycles in %.1f s (%.0f ms a cycle) at %d baud\n", done, seconds,
                done ? 1000.0 * seconds / done : 0.0, baud);
    std::printf("replies: %d good, %d lost, %d with other bytes than the module holds, "
                "%d fields that differ; %d message boxes\n",
                good, lost, wrongBytes, wrongFields, messages);
    std::printf("RSS: %lld kB at start, %lld kB with the window open, %lld kB after 10 cycles, "
                "%lld kB after the last cycle, %lld kB with the window closed\n",
                atStart.rssKb, afterOpen.rssKb, afterWarmUp.rssKb, atLastCycle.rssKb, atEnd.rssKb);
    std::printf("open descriptors: %d at start, %d with the window open, %d after 10 cycles, "
                "%d after the last cycle, %d with the window closed\n",
                atStart.fds, afterOpen.fds, afterWarmUp.fds, atLastCycle.fds, atEnd.fds);
    return rc != 0 || lost || wrongBytes || wrongFields || done < cycles ? 1 : 0;
}
