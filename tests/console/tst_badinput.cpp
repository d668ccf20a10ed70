// Mistyped values and damaged settings: every text box the requests read,
// filled with what a technician's fingers or a Chinese input method produce,
// and a settings file with garbage in it. Each gets a clear message or a sound
// default, and nothing goes on the line that the user did not mean.
#include "ccomm.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "requests.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using serial::FakeSerialBackend;

namespace
{

/// The main window over the fake backend, settings in a private file, message
/// boxes recorded as "title|text".
class Window : public frmMain
{
public:
    // The settings callback holds its own copy of the path, so frmMain may ask for a new QSettings
    // at a later time and still get the same file. The message callback holds this window's
    // address, which ties it to this object's lifetime.
    Window(std::shared_ptr<FakeSerialBackend> b, const QString& ini)
        : frmMain(
              b, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
              [this](const QString& title, const QString& text, QMessageBox::Icon) {
                  // The icon is dropped, so the tests compare title and text but do not notice a
                  // warning turned into a plain notice.
                  messages << title + "|" + text;
              })
    {
    }
    // In the order shown. The tests compare the whole list, so a second, unexpected message fails
    // a row just as a missing one does.
    QStringList messages;
};

/// A string literal's bytes, NULs included.
template <size_t N> QByteArray bytesOf(const char (&literal)[N])
{
    // N counts the literal's closing NUL, hence N - 1. Giving the length keeps NULs inside the
    // data: "\x00\xff" has N = 3 and yields two bytes, where a conversion from a plain char
    // pointer would stop at the first NUL and yield none.
    return QByteArray(literal, int(N - 1));
}

// Makes the frames readable in a failure message: bytes in upper-case hex with blanks between,
// frames parted by a slash. No frames give an empty text.
QString hexOf(const QList<QByteArray>& frames)
{
    QStringList out;
    for (const QByteArray& f : frames)
        out << QString::fromLatin1(f.toHex(' ').toUpper());
    return out.join(" / ");
}

} // namespace

class tst_badinput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void textBoxes_data();
    void textBoxes();
    void settingsFile_data();
    void settingsFile();

private:
    // One folder for the whole run, deleted with its contents when the test object goes. Rows
    // share it, which is why their files need different names.
    QTemporaryDir m_dir;
    QString m_ini;
    // Counts up over both test functions and is not reset, so no row meets the settings another
    // row has stored.
    int m_case = 0;
};

void tst_badinput::init()
{
    // Qt Test calls init before every data row, so the first row gets settings-1.conf, the next
    // settings-2.conf. Nothing is created here: textBoxes starts without a settings file, while
    // settingsFile writes one at this path before it builds the window.
    m_ini = m_dir.filePath(QStringLiteral("settings-%1.conf").arg(++m_case));
}

// Each row puts one text in one box and names the single frame or the single message that must
// follow. Rows with a frame expect no message, and rows with a message expect no frame.
void tst_badinput::textBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channel"); // CHx index, -1 for none
    // The request text that must go out (no CRC), or "" when nothing may.
    QTest::addColumn<QString>("sent");
    // The message that must be shown, or "" when none may.
    QTest::addColumn<QString>("message");

    // The expected texts come from the protocol functions themselves, so rewording a message needs
    // no change here. What the rows pin down is which message belongs to which box.
    const QString badStation = protocol::msgBadStation();
    const QString badNewStation = protocol::msgBadNewStation();
    const QString badInterval = protocol::msgBadInterval();
    const QString badOffset = protocol::msgBadOffset();
    const QString badUpper = protocol::msgBadUpperLimit();
    const QString badLower = protocol::msgBadLowerLimit();
    // Twenty nines, more than the largest unsigned 64-bit number (18446744073709551615), so it
    // tests a conversion that overflows and not just a range check.
    const QString huge = QStringLiteral("99999999999999999999");

    // The station address, through the baud-rate read (Command7) at CH1.
    auto station = [&](const char* name, const QString& text, const QString& sent,
                       const QString& msg) {
        // The channel stays at index 0 for these rows, and every accepted one reads the same
        // register, 001F; the first byte of the frame is what varies with the text.
        QTest::addRow("Slaveaddr %s", name) << "Slaveaddr" << text << 0 << sent << msg;
    };
    station("empty", "", "", badStation);
    station("blanks", "   ", "", badStation);
    station("letters", "abc", "", badStation);
    station("digits then letters", "12abc", "", badStation);
    // Neither C-style hex nor an exponent counts as a number here. Reading 0x10 as 16, or stopping
    // after its leading 0, would address a module the user did not mean.
    station("0x10", "0x10", "", badStation);
    station("1e3", "1e3", "", badStation);
    station("huge", huge, "", badStation);
    station("negative", "-1", "", badStation);
    // Cut to its low byte, 256 would become 0, the address that reaches every module, so the range
    // has to be checked before the value is narrowed.
    station("256, past one byte", "256", "", badStation);
    station("1,5", "1,5", "", badStation);
    station("inner blank", "1 0", "", badStation);
    station("nan", "nan", "", badStation);
    // These characters are decimal digits to Unicode, yet the box must refuse them. Full-width
    // digits, as in the next row, are the accepted exception because a Chinese input method
    // produces them.
    station("Arabic-Indic digits", QString::fromUtf8("١٢"), "", badStation);
    station("full-width 12", QString::fromUtf8("１２"), "0C 03 00 1F 00 01", "");
    // Blanks are ignored around the number but not within it: this row sends station 7, whereas "1
    // 0" above is refused and not joined to 10.
    station("blanks around 7", " 7 ", "07 03 00 1F 00 01", "");
    station("247", "247", "F7 03 00 1F 00 01", "");
    station("0, every module", "0", "00 03 00 1F 00 01", "");
    station("+3", "+3", "03 03 00 1F 00 01", "");
    // A fraction names no station: refused with the same message, never
    // rounded to a neighbouring module.
    station("1.5 refused, not station 2", "1.5", "", badStation);
    station("2.5 refused", "2.5", "", badStation);
    station("0.4 refused, not station 0", "0.4", "", badStation);
    // A decimal point alone is no reason to refuse. The fraction is zero, so the value is a whole
    // number and goes out as 03.
    station("3.0 is station 3", "3.0", "03 03 00 1F 00 01", "");
    station("255.5 past one byte", "255.5", "", badStation);

    // The new station address (Command21), at station 1.
    auto newStation = [&](const char* name, const QString& text, const QString& sent,
                          const QString& msg) {
        // The frames begin with 01 because textBoxes sets Slaveaddr to 1 before it fills the box
        // under test. The typed value is the last two bytes, written to register 001E.
        QTest::addRow("fhGPRSaddr %s", name) << "fhGPRSaddr" << text << 0 << sent << msg;
    };
    newStation("empty", "", "", badNewStation);
    newStation("blanks", "  ", "", badNewStation);
    newStation("letters", "five", "", badNewStation);
    newStation("0x10", "0x10", "", badNewStation);
    newStation("1e3", "1e3", "", badNewStation);
    newStation("huge", huge, "", badNewStation);
    newStation("negative", "-5", "", badNewStation);
    // One past FFFF, the largest value the two data bytes hold; cut to 16 bits it would be sent as
    // 0.
    newStation("65536", "65536", "", badNewStation);
    newStation("full-width 247", QString::fromUtf8("２４７"), "01 06 00 1E 00 F7", "");
    newStation("5", "5", "01 06 00 1E 00 05", "");
    // The value fills a 16-bit word, high byte first: 300 = 1 * 256 + 44, hence 01 2C. The
    // one-byte bound of Slaveaddr does not apply to this box.
    newStation("300", "300", "01 06 00 1E 01 2C", "");
    newStation("65535", "65535", "01 06 00 1E FF FF", "");
    newStation("7.5 refused", "7.5", "", badNewStation);

    // The auto-send interval (Command27), at station 1.
    auto interval = [&](const char* name, const QString& text, const QString& sent,
                        const QString& msg) {
        // The same whole-number rules as for the new station, with register 0006 and a message of
        // its own.
        QTest::addRow("SNEDTIME %s", name) << "SNEDTIME" << text << 0 << sent << msg;
    };
    interval("empty", "", "", badInterval);
    // A tab counts as a blank too, so this text is as good as empty.
    interval("blanks", " \t ", "", badInterval);
    interval("letters", "ten", "", badInterval);
    interval("0x10", "0x10", "", badInterval);
    interval("1e3", "1e3", "", badInterval);
    interval("huge", huge, "", badInterval);
    interval("negative", "-1", "", badInterval);
    interval("65536", "65536", "", badInterval);
    interval("full-width 10", QString::fromUtf8("１０"), "01 06 00 06 00 0A", "");
    interval("10", "10", "01 06 00 06 00 0A", "");
    interval("65535", "65535", "01 06 00 06 FF FF", "");

    // The zero offset (Command9), signed tenths, at CH1.
    auto offset = [&](const char* name, const QString& text, int channel, const QString& sent,
                      const QString& msg) {
        // The register is 02F8 plus the channel index, and the data word is the typed value times
        // ten in two's complement.
        QTest::addRow("tadjust %s", name) << "tadjust" << text << channel << sent << msg;
    };
    offset("empty", "", 0, "", badOffset);
    offset("blanks", "   ", 0, "", badOffset);
    offset("letters", "abc", 0, "", badOffset);
    offset("0x10", "0x10", 0, "", badOffset);
    offset("1e3", "1e3", 0, "", badOffset);
    offset("huge", huge, 0, "", badOffset);
    // 3276.8 makes 32768 tenths, one more than a signed 16-bit word holds. Sent unchecked it would
    // be 8000, which stands for -3276.8. The next row is one step past the other end, -32769
    // tenths.
    offset("3276.8", "3276.8", 0, "", badOffset);
    offset("-3276.9", "-3276.9", 0, "", badOffset);
    offset("two points", "1.2.3", 0, "", badOffset);
    // -1.5 is -15 tenths, and 65536 - 15 = 65521 = FFF1.
    offset("negative -1.5", "-1.5", 0, "01 06 02 F8 FF F1", "");
    // The minus sign and the decimal point are full-width here as well, so converting the digits
    // alone would not be enough.
    offset("full-width -1.5", QString::fromUtf8("－１．５"), 0, "01 06 02 F8 FF F1", "");
    offset("12.7", "12.7", 0, "01 06 02 F8 00 7F", "");
    // The lowest value allowed: -32768 tenths, sent as 8000. Together with the refused -3276.9 it
    // fixes the exact edge of the range.
    offset("-3276.8", "-3276.8", 0, "01 06 02 F8 80 00", "");
    // Two things at once: the zero before the point may be left out, giving 5 tenths, and index 3
    // moves the register from 02F8 to 02FB.
    offset(".5 at CH4", ".5", 3, "01 06 02 FB 00 05", "");
    // The offset checks the channel before its value.
    offset("letters, no channel", "abc", -1, "", protocol::msgChooseChannel());

    // The upper and lower range limits (Command15, Command17), signed tenths.
    auto limit = [&](const char* box, const char* name, const QString& text, int channel,
                     const QString& sent, const QString& msg) {
        // Takes the box as an argument because the loop below runs the same rows for both limits;
        // the box name in the row name keeps them apart in the results.
        QTest::addRow("%s %s", box, name) << box << text << channel << sent << msg;
    };
    for (const char* box : {"Conversion_H", "Conversion_L"}) {
        const bool upper = QByteArray(box) == "Conversion_H";
        const QString bad = upper ? badUpper : badLower;
        // The low byte of the first channel's register in hex: 003C for the upper limits, 0050 for
        // the lower ones.
        const QString reg = upper ? QStringLiteral("3C") : QStringLiteral("50");
        limit(box, "empty", "", 0, "", bad);
        limit(box, "blanks", "  ", 0, "", bad);
        limit(box, "letters", "high", 0, "", bad);
        limit(box, "0x10", "0x10", 0, "", bad);
        limit(box, "1e3", "1e3", 0, "", bad);
        limit(box, "huge", huge, 0, "", bad);
        limit(box, "-3276.9", "-3276.9", 0, "", bad);
        // 40000 tenths would fit an unsigned 16-bit word but not a signed one, so this row fails
        // if the bound is taken as 65535.
        limit(box, "4000", "4000", 0, "", bad);
        // -200 tenths: 65536 - 200 = 65336 = FF38.
        limit(box, "negative -20", "-20", 0, "01 06 00 " + reg + " FF 38", "");
        // Channel index 1 adds one to the register, so 3C becomes 3D and 50 becomes 51. The value
        // is 100 * 10 = 1000 = 03E8.
        limit(box, "full-width 100", QString::fromUtf8("１００"), 1,
              "01 06 00 " + QString::number(reg.toInt(nullptr, 16) + 1, 16).toUpper() + " 03 E8",
              "");
        limit(box, "3276.7", "3276.7", 0, "01 06 00 " + reg + " 7F FF", "");
        // The limits check their value before the channel.
        limit(box, "letters, no channel", "x", -1, "", bad);
        // The value passes, so the missing channel is what gets reported. With the row above, this
        // fixes the order of the two checks.
        limit(box, "good, no channel", "1", -1, "", protocol::msgChooseChannel());
    }
}

void tst_badinput::textBoxes()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, channel);
    QFETCH(QString, sent);
    QFETCH(QString, message);

    // The button whose click reads each box. A box newly used in the data rows needs its entry
    // here as well, or its button is not found by name.
    static const QMap<QString, QString> buttonOf{
        {"Slaveaddr", "Command7"}, {"fhGPRSaddr", "Command21"},   {"SNEDTIME", "Command27"},
        {"tadjust", "Command9"},   {"Conversion_H", "Command15"}, {"Conversion_L", "Command17"},
    };
    auto backend = std::make_shared<FakeSerialBackend>();
    Window w(backend, m_ini);
    // Opened before the click, so that an empty list of written frames shows the value was refused
    // and not that the port was closed.
    QCOMPARE(w.comm()->OpenComm(1, 9600, 0, 0), qint32(cComm::OpenOk));
    // This has to come before the box under test is filled: when that box is Slaveaddr itself, the
    // later setText must win.
    w.findChild<QLineEdit*>("Slaveaddr")->setText("1");
    w.findChild<QComboBox*>("CHx")->setCurrentIndex(channel);
    w.findChild<QLineEdit*>(box)->setText(text);
    // Taken after opening the port, so that text already in the monitor by then does not count
    // against the row.
    const int monitorBefore = int(w.monitorText().size());

    QPushButton* button = w.findChild<QPushButton*>(buttonOf.value(box));
    QVERIFY(button);
    button->click();

    // requestFrame turns the hex text into the complete frame, CRC included. The comparison is
    // with the whole list, so a request sent twice fails too.
    const QList<QByteArray> expected =
        sent.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{protocol::requestFrame(sent)};
    QVERIFY2(backend->written == expected,
             qPrintable(QStringLiteral("\"%1\" in %2 sent [%3], expected [%4]")
                            .arg(text, box, hexOf(backend->written), hexOf(expected))));
    const QStringList expectedMessages =
        message.isEmpty() ? QStringList{} : QStringList{frmMain::AppTitle() + "|" + message};
    QVERIFY2(w.messages == expectedMessages,
             qPrintable(QStringLiteral("\"%1\" in %2 told [%3], expected [%4]")
                            .arg(text, box, w.messages.join(" / "), expectedMessages.join(" / "))));
    // A refused value leaves no request in the monitor either, and stays in its
    // box for the user to correct.
    if (sent.isEmpty()) {
        QCOMPARE(w.monitorText().size(), monitorBefore);
        // Compared with the text as typed, blanks included: the box may not be trimmed or
        // rewritten while the value is checked.
        QCOMPARE(w.findChild<QLineEdit*>(box)->text(), text);
    }
    // Neither a refusal nor a sent request may close the port behind the user's back.
    QVERIFY(w.comm()->PortOpen());
}

// The stored values are list indexes, not port numbers or baud rates: 1 selects COM2, 5 selects
// 9600 and 11 selects 115200. Where a row expects index 0 and 300, the file's value was not
// usable.
void tst_badinput::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("portIndex"); // of the list COM1, COM2; -1 for no entry
    QTest::addColumn<QString>("baud");

    QTest::newRow("empty file") << QByteArray() << 0 << "300";
    // Built with bytesOf because the data starts with a NUL, which would otherwise end it before
    // its first byte.
    QTest::newRow("binary garbage")
        << bytesOf("\x00\xff\xfe\x01garbage\n[[[\n=\n\x7f") << 0 << "300";
    QTest::newRow("no Config section") << QByteArray("ComPort=1\nBaudrate=11\n") << 0 << "300";
    // The two indexes are good in themselves. What keeps them from being used is the section name,
    // which must be spelled Config.
    QTest::newRow("section in other case")
        << QByteArray("[config]\nComPort=1\nBaudrate=11\n") << 0 << "300";
    // QSettings turns a comma into a string list and @Variant into a decoded object, so the value
    // read back need not be a plain string at all. This one is also cut short.
    QTest::newRow("lists and variants")
        << QByteArray("[Config]\nComPort=1, 2\nBaudrate=@Variant(\\0\\0\\0\\x7f\\0\\0)\n") << 0
        << "300";
    QTest::newRow("hex and exponent")
        << QByteArray("[Config]\nComPort=0x1\nBaudrate=1e1\n") << 0 << "300";
    // 2^31 and -2^31 - 1, each one step outside a 32-bit int. Wrapped around, they would turn into
    // other numbers instead of being refused.
    QTest::newRow("past 32 bits") << QByteArray(
                                         "[Config]\nComPort=2147483648\nBaudrate=-2147483649\n")
                                  << 0 << "300";
    // Well-formed numbers outside their lists: with two ports the valid indexes are 0 and 1. The
    // port list is then left with no entry chosen, unlike the rows with unreadable text, which
    // fall back to entry 0. The baud rate falls back to 300 either way.
    QTest::newRow("out-of-range indexes")
        << QByteArray("[Config]\nComPort=2\nBaudrate=400\n") << -1 << "300";
    QTest::newRow("negative indexes")
        << QByteArray("[Config]\nComPort=-1\nBaudrate=-1\n") << -1 << "300";
    // The text boxes take full-width digits; the settings file does not.
    QTest::newRow("full-width digits")
        << QString::fromUtf8("[Config]\nComPort=１\nBaudrate=１１\n").toUtf8() << 0 << "300";
    // The quotes make QSettings keep the blanks, so it is the reader of the value that has to drop
    // them. Both indexes are then used.
    QTest::newRow("quoted, blanks around")
        << QByteArray("[Config]\nComPort=\" 1 \"\nBaudrate=\" 11 \"\n") << 1 << "115200";
    // 1 << 20 is 1048576 digits. The overlong value must not spoil the line after it: index 5 is
    // still read and gives 9600.
    QTest::newRow("a megabyte of one line")
        << QByteArray("[Config]\nComPort=") + QByteArray(1 << 20, '7') + "\nBaudrate=5\n"
        << 0 << "9600";
}

void tst_badinput::settingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(int, portIndex);
    QFETCH(QString, baud);
    {
        // The inner block closes the file, and so flushes it, before the window below reads it.
        QFile f(m_ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    auto backend = std::make_shared<FakeSerialBackend>();
    // Two ports for the list, so that index 1 is valid and 2 is the first one past the end.
    backend->present = {1, 2};
    Window w(backend, m_ini);

    // Loading lists the ports but opens none and sends nothing.
    QVERIFY2(w.messages.isEmpty(), qPrintable(w.messages.join(" / ")));
    QVERIFY(backend->openPorts.isEmpty());
    QVERIFY(backend->written.isEmpty());
    QCOMPARE(w.findChild<QComboBox*>("ComboPort")->count(), 2);
    QCOMPARE(w.findChild<QComboBox*>("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(w.findChild<QComboBox*>("Combt")->currentText(), baud);

    // Opening stores clean indexes over whatever the file held.
    w.findChild<QComboBox*>("ComboPort")->setCurrentIndex(1);
    // A port is chosen first because some rows leave the list without a selection. Opening is also
    // the step that writes the settings.
    w.findChild<QPushButton*>("cmdOpenPort")->click();
    QVERIFY(w.comm()->PortOpen());
    // A separate QSettings on the same path, so the check reads what was stored and not what the
    // window shows.
    QSettings stored(m_ini, QSettings::IniFormat);
    // Again the index, "1" for COM2.
    QCOMPARE(stored.value("Config/ComPort").toString(), QStringLiteral("1"));
    QCOMPARE(stored.value("Config/Baudrate").toString(),
             QString::number(w.findChild<QComboBox*>("Combt")->currentIndex()));
}

// QTEST_MAIN supplies the QApplication that the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_badinput)
#include "tst_badinput.moc"
