// The main window's controls: names, kinds, texts, tooltips, visibility,
// fonts and placement.
#include "branding.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "frmmain_ui.h"
#include "requests.h"
#include "screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <memory>

namespace
{

// Shared by the three fields that show AD values. controls() compares tooltips character by
// character, so a change of wording in the form has to be made here as well.
const QString AdTip = QStringLiteral("读取前先选择通道和读取输取输入类型，否则显示的值将会不对");
const QString No43000 = QStringLiteral("不支持43000");

/// The text a control shows, by its kind.
QString shownText(QWidget* w)
{
    // The first matching cast decides. QAbstractButton covers push buttons and check boxes alike,
    // and a list with nothing chosen gives an empty text.
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    // Kinds that carry no text, such as the round shape, end here; the empty result equals the
    // empty text in their row of the table.
    return QString();
}

/// The kind of a control as the console describes it.
QString kindOf(QWidget* w)
{
    // The words returned are those used in the `kind` column of controlTable(). Where a control
    // has the right class but the wrong set-up, the result is a wording the table doesn't use, so
    // the failure message tells what differs.
    if (qobject_cast<QLabel*>(w))
        return QStringLiteral("label");
    if (qobject_cast<QPushButton*>(w))
        return QStringLiteral("button");
    if (qobject_cast<QCheckBox*>(w))
        return QStringLiteral("check box");
    // The alignment must equal AlignCenter exactly, which is centred both ways; a line edit
    // centred only horizontally is not a "field".
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->alignment() == Qt::AlignCenter ? QStringLiteral("field")
                                                 : QStringLiteral("left-aligned line edit");
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->isEditable() ? QStringLiteral("combo") : QStringLiteral("list");
    if (qobject_cast<QGroupBox*>(w))
        return QStringLiteral("frame");
    // Both properties are needed for a "monitor": read-only, and a vertical scroll bar that shows
    // even when there is nothing to scroll.
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->isReadOnly() && m->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                   ? QStringLiteral("monitor")
                   : QStringLiteral("editable text");
    if (qobject_cast<CircleShape*>(w))
        return QStringLiteral("shape");
    // The class name makes a control of an unexpected kind recognisable in the failed comparison.
    return QString::fromLatin1(w->metaObject()->className());
}

/// Pixels in the top `rows` rows of `image` that are drawn in the hue of
/// `colour` (text anti-aliasing blends the edges, so the hue is compared).
int countHue(const QImage& image, const QColor& colour, int rows)
{
    // Greys, black and white have little or no saturation and are dropped by the first condition,
    // which also keeps out the hue of -1 that Qt gives colourless pixels. For a colour of hue 210,
    // pixels of hue 191 to 229 count.
    int n = 0;
    for (int y = 0; y < qMin(rows, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.hsvSaturation() > 80 && qAbs(c.hsvHue() - colour.hsvHue()) < 20;
        }
    }
    return n;
}

} // namespace

// Every row of every test gets a window of its own, built by init() and destroyed by cleanup(), so
// a test may resize or recolour it freely. The directory with the settings file is kept for the
// whole run.
class tst_Layout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void listItems_data();
    void listItems();
    void fonts_data();
    void fonts();
    void chineseTextHasAGlyphFace();
    void frameCaptionColour_data();
    void frameCaptionColour();
    void window();
    void resizedTheMonitorTakesTheRoom();
    void hiddenFramesLieOutsideTheWindow();
    void visibleControlsFitAndDoNotOverlap();
    void autosendenDrawsItsFill();

private:
    // Searches the whole tree below the window by object name and gives null when there is no
    // match, so callers check the result first. The window itself is not its own child and can't
    // be found this way.
    QWidget* control(const QString& name) const { return m_window->findChild<QWidget*>(name); }

    // Declared before the window so that it is destroyed after it. Each window opens the same file
    // in it, so values stored by one would be there for the next.
    QTemporaryDir m_settingsDir;
    std::unique_ptr<frmMain> m_window;
};

void tst_Layout::init()
{
    QVERIFY(m_settingsDir.isValid());
    const QString file = m_settingsDir.filePath(QStringLiteral("tst_layout.ini"));
    // The factory captures the path by value, since the window may call it after init() has
    // returned. The message handler is left to its default here.
    m_window = std::make_unique<frmMain>(std::make_shared<serial::FakeSerialBackend>(), [file] {
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    });
    m_window->show();
    // Geometry, visibility and painting are only meaningful once the window is on the screen. If
    // this fails, Qt Test doesn't run the test function for that row.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_Layout::cleanup()
{
    // Destroys the window at the end of its own row, so it never overlaps with the next one.
    m_window.reset();
}

namespace
{
/// One control of the form as it is laid out: its kind, text, tooltip and
/// whether it is shown.
struct ControlRow {
    // Points to a string literal, so it stays valid however the rows are copied. It is the object
    // name and also the tag of the row in controls_data().
    const char* name;
    QString kind;
    QString text;
    QString tip;
    // Means visible on the screen, ancestors included: a control inside a hidden frame has false
    // here even if it was never hidden itself.
    bool shown;
};

/// Every control of the form, visible or hidden.
QList<ControlRow> controlTable()
{
    // The reference list for three tests: controls() checks each row,
    // resizedTheMonitorTakesTheRoom() records each place, and visibleControlsFitAndDoNotOverlap()
    // demands that the shown rows and the visible controls agree. A control added to the form
    // therefore needs a row here.
    QList<ControlRow> rows;
    // Most rows give only name, kind and text; the defaults stand for no tooltip and shown. To
    // mark a row hidden, the tooltip has to be passed too, as QString() if there is none.
    auto add = [&rows](const char* name, const char* kind, const QString& text,
                       const QString& tip = QString(), bool shown = true) {
        rows.append(ControlRow{name, QString::fromLatin1(kind), text, tip, shown});
    };
    const QString set = QStringLiteral("设置");
    const QString read = QStringLiteral("读取");

    // Outside the frames.
    add("Label5", "label", QStringLiteral("TK40-M调试软件"));
    add("Command28", "button", QStringLiteral("复位通信参数"),
        QStringLiteral(
            "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
    add("Command38", "button", QStringLiteral("重启模块"));
    add("MAV", "label", QStringLiteral("0"));
    add("Command23", "button", QStringLiteral("CLR"));
    // The text the monitor holds right after start, including the line break at its end, which
    // toPlainText() keeps.
    add("txtMonitor", "monitor",
        QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"),
        QStringLiteral("通信过程中的数据显示"));
    add("autosenden", "shape", QString(), QString(), false);

    // Port frame.
    add("Frame1", "frame", QStringLiteral("通迅口"));
    add("ComboPort", "list", QStringLiteral("COM1")); // as loaded with port 1 present
    add("Combt", "list", QStringLiteral("300"), No43000);
    add("StopBit", "list", QStringLiteral("1"), QStringLiteral("不支持1.5位"));
    add("Parity", "list", QStringLiteral("None"), No43000);
    add("cmdClosePort", "button", QStringLiteral("关闭"));
    add("cmdOpenPort", "button", QStringLiteral("打开"));
    // Hidden on its own, although the port frame around it is shown.
    add("Command1", "button", QStringLiteral("自动查找"), QStringLiteral("请先关闭串口"), false);

    add("Frame19", "frame", QStringLiteral("通道选择"));
    // The text is empty because no channel is chosen at start; listItems_data() has the matching
    // index of -1. The same goes for the other lists below with an empty text.
    add("CHx", "list", QString(), QStringLiteral("先选择再操作"));
    add("Frame15", "frame", QStringLiteral("地址"));
    add("Slaveaddr", "field", QStringLiteral("0"), QStringLiteral("需要配置的设备的站地址"));

    add("Frame3", "frame", QStringLiteral("实时温度(0.1)"));
    add("TC", "field", QString());
    add("Command8", "button", read);
    add("Frame5", "frame", QStringLiteral("站地址设置"));
    add("Command21", "button", set);
    add("fhGPRSaddr", "field", QString());
    add("Command20", "button", read);
    add("Frame9", "frame", QStringLiteral("输入类型"));
    add("Command13", "button", set);
    add("IN_Type", "list", QString());
    add("Command12", "button", read);
    add("Frame4", "frame", QStringLiteral("速率设置"), QStringLiteral("(-12.8-12.7)"));
    add("Command34", "button", set);
    add("UP_speed1", "list", QString());
    add("Command35", "button", read);
    add("Frame16", "frame", QStringLiteral("模块温度"));
    add("NtcTemp", "field", QString(), QStringLiteral("热电偶冷端温度"));
    add("Command25", "button", read);

    add("Frame7", "frame", QStringLiteral("波特率"));
    add("Command6", "button", set);
    add("bt", "list", QString(), QStringLiteral("PC端不支持43000"));
    add("Command7", "button", read);
    add("Frame24", "frame", QStringLiteral("停止位"));
    add("Command64", "button", set);
    add("usart_stop", "list", QString(), QStringLiteral("PC端不支持1.5，可使用2.0停止位测试"));
    add("Command65", "button", read);
    add("Frame23", "frame", QStringLiteral("校验"));
    add("Command60", "button", set);
    add("usart_PS", "list", QString());
    add("Command55", "button", read);
    add("Frame6", "frame", QStringLiteral("偏移值设置(-12.8-12.7)"));
    add("Command9", "button", set);
    add("tadjust", "field", QString());
    add("Command10", "button", read);
    add("Frame11", "frame", QStringLiteral("ID"));
    add("random_ID", "field", QString(), QStringLiteral("硬件随机编号"));
    add("Command36", "button", read);

    add("Frame10", "frame", QStringLiteral("物理量设置"));
    add("Command15", "button", QStringLiteral("上限设置"));
    add("Conversion_H", "field", QString());
    add("Command14", "button", QStringLiteral("上限读取"));
    add("Command17", "button", QStringLiteral("下限设置"));
    add("Conversion_L", "field", QString());
    add("Command16", "button", QStringLiteral("下限读取"));
    add("Frame14", "frame", QStringLiteral("实时AD值(0.1)"));
    add("ADCH1", "field", QString(), AdTip);
    add("Command18", "button", QStringLiteral("CH1读取"));
    add("AD_High", "check box", QStringLiteral("32位"), QString(), false);
    add("Frame17", "frame", QStringLiteral("实时AD值（16Bit)协议1"));
    add("CH_data16Bit", "field", QString(), AdTip);
    add("Command47", "button", read);
    add("Frame18", "frame", QStringLiteral("实时AD值（16Bit)协议2"));
    add("CH_data16BitX2", "field", QString(), AdTip);
    add("Command46", "button", read);

    // Hidden frames and their controls.
    add("Frame2", "frame", QStringLiteral("自动发送功能"), QString(), false);
    // The children of the hidden frames are marked hidden as well, because controls() asks
    // isVisible(), which is false as soon as an ancestor is hidden.
    add("Command19", "button", QStringLiteral("打开"), QString(), false);
    add("Command22", "button", QStringLiteral("关闭"), QString(), false);
    add("Command2", "button", read, QString(), false);
    add("Frame13", "frame", QStringLiteral("自动发送时间间隔（0.1S）"), QString(), false);
    add("Command27", "button", set, QString(), false);
    add("SNEDTIME", "field", QStringLiteral("10"), QString(), false);
    add("Command26", "button", read, QString(), false);
    add("Frame12", "frame", QStringLiteral("自动发送协议"), QString(), false);
    add("Command3", "button", set, QString(), false);
    // The one editable list. Its text "请选择" is typed into the edit field and is not among its
    // items, so its current index is still -1.
    add("protocol", "combo", QStringLiteral("请选择"), No43000, false);
    add("Command24", "button", read, QString(), false);
    add("Frame8", "frame", QStringLiteral("实时温度(0.01)"), QString(), false);
    add("tempdata", "field", QStringLiteral("1"), QString(), false);
    add("Command11", "button", read, QString(), false);
    return rows;
}
} // namespace

void tst_Layout::controls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("shown");
    // The control's name becomes the row's tag, and controls() finds the widget again by that tag.
    for (const ControlRow& row : controlTable())
        QTest::newRow(row.name) << row.kind << row.text << row.tip << row.shown;
}

void tst_Layout::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, shown);

    // The tag is the object name, so the table needs no name column. The null check comes before
    // anything else touches the widget.
    QWidget* w = control(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY2(w, "no control of this name");
    QCOMPARE(kindOf(w), kind);
    QCOMPARE(shownText(w), text);
    QCOMPARE(w->toolTip(), tooltip);
    // True only if the control and all its ancestors are shown, which relies on init() having
    // shown the window.
    QCOMPARE(w->isVisible(), shown);
    if (auto* check = qobject_cast<QCheckBox*>(w))
        QVERIFY2(!check->isChecked(), "starts ticked");
}

void tst_Layout::listItems_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("currentIndex");

    // Twelve rates, shared by the list for the port (Combt) and the one for the module (bt).
    const QStringList baud{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                           "19200", "38400", "43000", "56000", "57600", "115200"};
    QTest::newRow("ComboPort") << QStringList{"COM1"} << 0; // as loaded with port 1 present
    QTest::newRow("Combt") << baud << 0;
    QTest::newRow("StopBit") << QStringList{"1", "2"} << 0;
    QTest::newRow("Parity") << QStringList{"None", "Odd", "Even"} << 0;
    // -1 means that nothing is chosen. The lists of the port frame start at 0, those that stand
    // for a value of the module start empty.
    QTest::newRow("CHx") << QStringList{"CH1", "CH2", "CH3", "CH4"} << -1;
    // The order counts as much as the texts: listItems() compares item by item, so "PT100" has to
    // be at index 0 and "4~20mA" at index 20.
    QTest::newRow("IN_Type") << QStringList{QStringLiteral("PT100"),   QStringLiteral("PT1000"),
                                            QStringLiteral("K"),       QStringLiteral("J"),
                                            QStringLiteral("R"),       QStringLiteral("S"),
                                            QStringLiteral("T"),       QStringLiteral("E"),
                                            QStringLiteral("B"),       QStringLiteral("N"),
                                            QStringLiteral("0~15mV"),  QStringLiteral("±15mV"),
                                            QStringLiteral("0~100mV"), QStringLiteral("±100mV"),
                                            QStringLiteral("0~1V"),    QStringLiteral("±1V"),
                                            QStringLiteral("0~2V"),    QStringLiteral("±2V"),
                                            QStringLiteral("0~20mA"),  QStringLiteral("±20mA"),
                                            QStringLiteral("4~20mA")}
                             << -1;
    QTest::newRow("UP_speed1") << QStringList{"20HZ",  "40HZ",  "90HZ",  "160HZ",
                                              "300HZ", "600HZ", "1000HZ"}
                               << -1;
    QStringList moduleBaud = baud;
    // The first two rates are replaced, not removed, so the remaining ones keep their index:
    // "1200" is at 2 and "9600" at 5 in both lists.
    moduleBaud[0] = moduleBaud[1] = QStringLiteral("不支持");
    QTest::newRow("bt") << moduleBaud << -1;
    QTest::newRow("usart_stop") << QStringList{"1.0", "1.5", "2.0"} << -1;
    QTest::newRow("usart_PS") << QStringList{"NONE", "ODD", "EVEN"} << -1;
    QTest::newRow("protocol") << QStringList{QStringLiteral("协议1"), QStringLiteral("协议2")}
                              << -1;
}

void tst_Layout::listItems()
{
    QFETCH(QStringList, items);
    QFETCH(int, currentIndex);

    auto* list = m_window->findChild<QComboBox*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(list);
    QStringList actual;
    for (int i = 0; i < list->count(); ++i)
        actual << list->itemText(i);
    // Compares the number of items, their texts and their order in one go; a missing, extra or
    // swapped item fails.
    QCOMPARE(actual, items);
    QCOMPARE(list->currentIndex(), currentIndex);
}

// The tags are object names again, except "frmMain", which stands for the window itself and is
// handled apart in fonts().
void tst_Layout::fonts_data()
{
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");

    QTest::newRow("frmMain") << 14.25 << false;
    QTest::newRow("Label5") << 27.75 << true;
    QTest::newRow("MAV") << 21.75 << false;
    QTest::newRow("txtMonitor") << 9.0 << false;
    QTest::newRow("Command28") << 9.0 << false;
    QTest::newRow("Command38") << 14.25 << false;
    QTest::newRow("Command23") << 14.25 << false;
    QTest::newRow("Frame1") << 9.0 << false;
    QTest::newRow("ComboPort") << 9.0 << false;
    QTest::newRow("Combt") << 10.5 << false;
    QTest::newRow("StopBit") << 10.5 << false;
    QTest::newRow("Parity") << 10.5 << false;
    QTest::newRow("cmdClosePort") << 9.0 << false;
    QTest::newRow("cmdOpenPort") << 9.0 << false;
    QTest::newRow("Frame3") << 10.5 << false;
    QTest::newRow("Frame19") << 10.5 << false;
    QTest::newRow("CHx") << 10.5 << false;
    QTest::newRow("IN_Type") << 10.5 << false;
    QTest::newRow("bt") << 10.5 << false;
    QTest::newRow("Slaveaddr") << 14.25 << false;
    QTest::newRow("TC") << 14.25 << false;
    QTest::newRow("Command8") << 14.25 << false;
    QTest::newRow("Command21") << 14.25 << false;
    QTest::newRow("Command15") << 10.5 << false;
    QTest::newRow("Command16") << 10.5 << false;
    QTest::newRow("Command18") << 10.5 << false;
    QTest::newRow("AD_High") << 12.0 << false;
    QTest::newRow("Frame2") << 10.5 << false;
}

void tst_Layout::fonts()
{
    QFETCH(qreal, points);
    QFETCH(bool, bold);

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The window is taken directly, because findChild looks only at its descendants.
    QWidget* w = name == QLatin1String("frmMain") ? m_window.get() : control(name);
    QVERIFY(w);
    // family() gives the name that was asked for, whether or not such a font is installed. The
    // face really used is the subject of chineseTextHasAGlyphFace().
    QCOMPARE(w->font().family(), QStringLiteral("宋体"));
    // Read as a floating-point value because most sizes here are fractions such as 14.25, which
    // pointSize() can't represent.
    QCOMPARE(w->font().pointSizeF(), points);
    QCOMPARE(w->font().bold(), bold);
}

void tst_Layout::chineseTextHasAGlyphFace()
{
    // Where 宋体 is not installed, the face actually used must still be one
    // that carries simplified Chinese, or every caption shows boxes.
    const QFontInfo info(m_window->font());
    // QFontInfo describes the face the system matched to the request, so its family may differ
    // from the one the window asked for.
    const auto systems = QFontDatabase::writingSystems(info.family());
    QVERIFY2(systems.contains(QFontDatabase::SimplifiedChinese), qPrintable(info.family()));
    // Support for the writing system is a general property of the face; this asks for one
    // character that the window's own texts contain.
    QVERIFY(QFontMetrics(m_window->font()).inFont(QChar(0x8C03))); // 调
}

// Together the two lists name all seventeen visible frames of the form. The four hidden ones are
// left out.
void tst_Layout::frameCaptionColour_data()
{
    QTest::addColumn<bool>("highlighted");
    for (const char* name : {"Frame3", "Frame4", "Frame6", "Frame7", "Frame9", "Frame10", "Frame14",
                             "Frame17", "Frame18", "Frame19"})
        QTest::newRow(name) << true;
    for (const char* name :
         {"Frame1", "Frame5", "Frame11", "Frame15", "Frame16", "Frame23", "Frame24"})
        QTest::newRow(name) << false;
}

void tst_Layout::frameCaptionColour()
{
    QFETCH(bool, highlighted);

    auto* frame = m_window->findChild<QGroupBox*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(frame);
    // Works on a rendered picture of the frame, so it is the colour actually drawn that counts and
    // not merely a palette or style setting.
    const QImage image = frame->grab().toImage();
    // Taken from the frame's palette and not written as a fixed value, so the test holds with
    // whatever highlight colour the desktop has.
    const QColor highlight = frame->palette().color(QPalette::Highlight);
    // Only as many rows as the font is high are examined. The controls in a frame start below that
    // height, as visibleControlsFitAndDoNotOverlap() checks, so their colours don't enter the
    // count.
    const int titleRows = frame->fontMetrics().height();
    const int inHighlight = countHue(image, highlight, titleRows);
    // Anti-aliasing makes the exact number of coloured pixels depend on the font, so a highlighted
    // caption only has to exceed 30. A plain caption must have none at all.
    if (highlighted)
        QVERIFY2(inHighlight > 30, qPrintable(QStringLiteral("%1 caption pixels in the highlight "
                                                             "colour")
                                                  .arg(inHighlight)));
    else
        QCOMPARE(inHighlight, 0);
}

void tst_Layout::window()
{
    const QSize size(Ui_frmMain::WindowWidth, Ui_frmMain::WindowHeight);
    // Pins the constants themselves; without it a changed constant would alter the form and the
    // expectations below alike and go unnoticed.
    QCOMPARE(size, QSize(702, 588));
    // The window opens with the form at its own size, the menu bar above it
    // and the status bar under it; it can be enlarged (the monitor takes the
    // room, see resizedTheMonitorTakesTheRoom) but never made smaller than
    // the form with a few lines of monitor.
    auto* form = m_window->findChild<QWidget*>(QStringLiteral("form"));
    auto* menu = m_window->findChild<QMenuBar*>(QStringLiteral("menuBar"));
    auto* status = m_window->findChild<QStatusBar*>(QStringLiteral("statusBar"));
    QVERIFY(form && menu && status);
    QCOMPARE(form->size(), size);
    QCOMPARE(form->minimumWidth(), size.width());
    QVERIFY(form->minimumHeight() < size.height());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A menu bar 22 pixels
    // high at y = 0 has its bottom at 21, so the form must begin at 22 and the status bar, 588
    // rows further, at 610.
    QCOMPARE(menu->geometry().bottom() + 1, form->y());
    QCOMPARE(form->geometry().bottom() + 1, status->y());
    QCOMPARE(status->geometry().bottom() + 1, m_window->height());
    QCOMPARE(m_window->width(), size.width());
    // The width can't shrink at all, while the height can, down to the monitor's least height.
    QCOMPARE(m_window->minimumWidth(), m_window->width());
    QVERIFY(m_window->minimumHeight() < m_window->height());
    // QWIDGETSIZE_MAX is Qt's value for no upper limit.
    QCOMPARE(m_window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));

    // The address in the title comes from the branding code in upper case, so the test follows
    // whatever address is set there.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("TK40-M 调试软件 ") +
                                          branding::webAddress().toUpper() +
                                          QStringLiteral(" V1.0"));
    QVERIFY(!m_window->windowIcon().isNull());

    // The available geometry leaves out areas the desktop keeps for itself, such as a task bar, so
    // the centre may differ from that of the whole screen.
    const QRect screen = m_window->screen()->availableGeometry();
    // Centred up to the width of the window border, which is not known
    // before the window is first shown.
    const QPoint offset = m_window->geometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4, "the window does not open centred");
}

void tst_Layout::resizedTheMonitorTakesTheRoom()
{
    auto* form = m_window->findChild<QWidget*>(QStringLiteral("form"));
    auto* status = m_window->findChild<QStatusBar*>(QStringLiteral("statusBar"));
    auto* monitor = m_window->findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
    auto* clear = m_window->findChild<QPushButton*>(QStringLiteral("Command23"));
    QVERIFY(form && status && monitor && clear);
    // Every control's place at the window's own size.
    QHash<QString, QRect> placed;
    // Includes the hidden controls. Places are relative to the parent, so a control in a frame
    // counts as unmoved as long as it keeps its place within that frame.
    for (const ControlRow& row : controlTable()) {
        QWidget* w = control(QString::fromLatin1(row.name));
        QVERIFY2(w, row.name);
        placed.insert(w->objectName(), w->geometry());
    }
    const QSize opened = m_window->size();
    screenshot(m_window.get(), QStringLiteral("main-default"));
    // The monitor's distance from the left edge serves as the expected distance from the right and
    // bottom edges too.
    const int margin = placed.value(QStringLiteral("txtMonitor")).x();
    const int monitorTop = placed.value(QStringLiteral("txtMonitor")).y();
    // The checks common to each size; `size` only labels a failure. The test macros return from
    // the lambda and not from the test, so after a failure in here the test is marked failed but
    // its later steps still run.
    const auto laidOut = [&](const char* size) {
        // Lets pending resize and layout events take effect before any geometry is read.
        QApplication::processEvents();
        // The form whole and the status bar under it, never over it.
        QVERIFY2(form->height() >= form->minimumHeight(), size);
        QCOMPARE(form->geometry().bottom() + 1, status->y());
        QCOMPARE(status->geometry().bottom() + 1, m_window->height());
        // The monitor fills the form below the columns; the clear button
        // stays above its right end; everything else where it was.
        QCOMPARE(monitor->geometry(), QRect(margin, monitorTop, form->width() - 2 * margin,
                                            form->height() - margin - monitorTop));
        // The clear button moves sideways only: its right edge follows the monitor's, its height
        // on the form stays as recorded.
        QCOMPARE(clear->geometry().right(), monitor->geometry().right());
        QCOMPARE(clear->y(), placed.value(QStringLiteral("Command23")).y());
        // The two controls that follow the size are skipped, and every other one must have exactly
        // its recorded rectangle.
        for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
            if (it.key() == QLatin1String("txtMonitor") || it.key() == QLatin1String("Command23"))
                continue;
            QCOMPARE(control(it.key())->geometry(), it.value());
        }
    };

    // Enlarged to a 1366 × 768 screen.
    m_window->resize(1366, 768 - 32);
    laidOut("1366x768");
    QCOMPARE(form->width(), 1366);
    // Makes sure that the added height really goes to the monitor: it must have gained more than
    // 100 pixels.
    QVERIFY(monitor->height() > placed.value(QStringLiteral("txtMonitor")).height() + 100);
    screenshot(m_window.get(), QStringLiteral("main-1366x768"));

    // Shrunk as far as it goes: its least size, the form whole.
    m_window->resize(200, 200);
    QApplication::processEvents();
    // Qt limits the request of 200 by 200 to the window's minimum size, so this shows that the
    // least size is really enforced.
    QCOMPARE(m_window->size(), m_window->minimumSize());
    laidOut("least");
    // At the least size the monitor has given up all the height it can. The form keeps its full
    // width of 702.
    QCOMPARE(monitor->height(), Ui_frmMain::MinMonitorHeight);
    QCOMPARE(form->width(), Ui_frmMain::WindowWidth);
    screenshot(m_window.get(), QStringLiteral("main-minimum"));

    // Back to its own size: everything where it was.
    m_window->resize(opened);
    laidOut("opened");
    // laidOut() leaves these two out of its comparison with the recorded places, so they are
    // compared here to show that enlarging and shrinking leave no trace.
    QCOMPARE(monitor->geometry(), placed.value(QStringLiteral("txtMonitor")));
    QCOMPARE(clear->geometry(), placed.value(QStringLiteral("Command23")));
}

void tst_Layout::hiddenFramesLieOutsideTheWindow()
{
    for (const char* name : {"Frame2", "Frame8", "Frame12", "Frame13"}) {
        auto* frame = m_window->findChild<QGroupBox*>(QString::fromLatin1(name));
        QVERIFY2(frame, name);
        // isHidden() is about the frame's own state, unlike isVisible(), which would also be false
        // if merely the window were not shown.
        QVERIFY2(frame->isHidden(), name);
        // At the opening size these frames would lie beyond the right edge even if shown. An
        // enlarged window can reach past x = 702, so being hidden matters as well.
        QVERIFY2(frame->x() >= Ui_frmMain::WindowWidth, name);
    }
}

void tst_Layout::visibleControlsFitAndDoNotOverlap()
{
    // Every visible control lies inside its parent, below a frame's caption,
    // clear of its visible siblings, and its text fits its space.
    const QList<QWidget*> all = m_window->findChildren<QWidget*>();
    QList<QWidget*> controls;
    for (QWidget* w : all) {
        const QWidget* parent = w->parentWidget();
        // Takes only direct children of the form or of a frame. Parts that Qt creates inside a
        // widget, such as scroll bars or the edit field of a list, have another parent and would
        // fail the checks on siblings and names.
        const bool placed = parent == m_window->findChild<QWidget*>(QStringLiteral("form")) ||
                            qobject_cast<const QGroupBox*>(parent);
        if (placed && w->isVisible() && !w->objectName().isEmpty())
            controls << w;
    }
    // Every button of the form but the detection and clear buttons sends a
    // request of the command table, and every request button is on the window:
    // the form's, and those of reads added to the table, each with the fields
    // it clears in a frame of its own.
    QStringList formButtons, formNames;
    for (const ControlRow& row : controlTable()) {
        const QString name = QString::fromLatin1(row.name);
        formNames << name;
        // The prefix leaves out cmdOpenPort and cmdClosePort. Hidden buttons are not excluded:
        // they too must have a request in the table.
        if (row.kind == QLatin1String("button") && name.startsWith(QLatin1String("Command")) &&
            name != QLatin1String("Command1") && name != QLatin1String("Command23"))
            formButtons << name;
    }
    QStringList requestButtons = protocol::requestButtons();
    QStringList addedControls;
    for (const QString& b : std::as_const(requestButtons)) {
        auto* button = m_window->findChild<QPushButton*>(b);
        QVERIFY2(button, qPrintable(b + " is not on the window"));
        // From here on only buttons that the form's table doesn't list, so a read can be added to
        // the command table without a new row in controlTable().
        if (formButtons.contains(b))
            continue;
        // A channel is filled in because a request may depend on it; index 0 is the first entry of
        // the CHx list.
        protocol::RequestInputs in;
        in.CHx = 0;
        const protocol::RequestAction action = protocol::prepareRequest(b, in);
        // The request is tested for presence before isWrite() is asked of it. A read must also
        // name at least one field to clear.
        QVERIFY2(action.request && !action.request->isWrite() && !action.clears.isEmpty(),
                 qPrintable(b + " is neither the form's nor a read"));
        auto* frame = qobject_cast<QGroupBox*>(button->parentWidget());
        QVERIFY2(frame, qPrintable(b + " has no frame"));
        // An added read has to bring its own frame; placed in an existing one it could push that
        // frame's controls out of place.
        QVERIFY2(!formNames.contains(frame->objectName()),
                 qPrintable(b + " is put in a frame of the form"));
        // The button, its frame and the fields it clears are remembered by name, so the comparison
        // with the form's table can leave them out. They are still subject to the checks of
        // position and text.
        addedControls << b << frame->objectName();
        for (const protocol::FieldChange& field : action.clears)
            addedControls << field.control;
    }
    // The opposite direction: each request button of the form must be known to the command table.
    for (const QString& b : formButtons)
        QVERIFY2(requestButtons.contains(b), qPrintable(b + " sends no request of the table"));

    // Those the form's table shows, no more and no fewer, and those of reads
    // added to the command table.
    QStringList shownNames, expected;
    for (const QWidget* w : controls) {
        // What stays after removing the added controls must be exactly the shown rows of the
        // table.
        if (!addedControls.contains(w->objectName()))
            shownNames << w->objectName();
    }
    for (const ControlRow& row : controlTable()) {
        if (row.shown)
            expected << QString::fromLatin1(row.name);
    }
    // The order in which Qt returns children has nothing to do with the order of the table, so
    // both lists are sorted. Repeated names are kept, so a name used twice fails too.
    shownNames.sort();
    expected.sort();
    QCOMPARE(shownNames, expected);

    for (QWidget* w : controls) {
        const QString name = w->objectName();
        const QWidget* parent = w->parentWidget();
        // geometry() is in the parent's coordinates and so is the parent's rect(), which is why
        // they compare directly.
        QVERIFY2(parent->rect().contains(w->geometry()), qPrintable(name + " sticks out"));
        if (auto* frame = qobject_cast<const QGroupBox*>(parent))
            QVERIFY2(w->y() >= frame->fontMetrics().height(),
                     qPrintable(name + " covers its frame's caption"));
        // Only siblings are compared, as places in different parents have different origins. Edges
        // may touch: a control at x = 0 with width 10 and one at x = 10 share no pixel.
        for (QWidget* other : controls) {
            if (other != w && other->parentWidget() == parent)
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                         qPrintable(name + " overlaps " + other->objectName()));
        }

        const QFontMetrics fm = w->fontMetrics();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // Asks the style for the area left inside the button's border, so the check follows
            // the style in use. The text must fit it by its advance in width and by the height of
            // its drawn glyphs.
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            QVERIFY2(fm.horizontalAdvance(b->text()) <= room.width(),
                     qPrintable(name + " clips " + b->text()));
            QVERIFY2(fm.tightBoundingRect(b->text()).height() <= room.height(),
                     qPrintable(name + " clips " + b->text()));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // initFrom() fills only what all widgets share. Whether the list is editable and
            // framed must be set by hand, since the edit field's rectangle depends on it.
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            opt.editable = c->isEditable();
            opt.frame = true;
            const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                          QStyle::SC_ComboBoxEditField, c);
            // Every item is measured, not just the current one, because any of them may be chosen
            // later.
            for (int i = 0; i < c->count(); ++i)
                QVERIFY2(fm.horizontalAdvance(c->itemText(i)) <= room.width(),
                         qPrintable(name + " clips " + c->itemText(i)));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // The label's whole width and height count as room for its text.
            QVERIFY2(fm.horizontalAdvance(l->text()) <= l->width(),
                     qPrintable(name + " clips " + l->text()));
            QVERIFY2(fm.tightBoundingRect(l->text()).height() <= l->height(),
                     qPrintable(name + " clips " + l->text()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // Demands 16 pixels beyond the title's own width: a title 84 pixels wide needs a frame
            // of at least 100.
            QVERIFY2(fm.horizontalAdvance(g->title()) + 16 <= g->width(),
                     qPrintable(name + " clips " + g->title()));
        }
    }
}

void tst_Layout::autosendenDrawsItsFill()
{
    auto* lamp = m_window->findChild<CircleShape*>(QStringLiteral("autosenden"));
    QVERIFY(lamp);
    QCOMPARE(lamp->fillColor(), QColor(64, 64, 64));
    // The centre lies well away from the edge of the circle, where an outline or anti-aliasing
    // would mix in other colours.
    const QPoint centre = lamp->rect().center();
    // grab() renders the widget even though it is hidden, so the shape can be tested without being
    // shown.
    QCOMPARE(lamp->grab().toImage().pixelColor(centre), QColor(64, 64, 64));

    // A second colour shows that painting uses the current fill and not a fixed one. grab() paints
    // on the spot, so there is no need to wait for a repaint.
    lamp->setFillColor(QColor(0, 255, 0));
    QCOMPARE(lamp->fillColor(), QColor(0, 255, 0));
    QCOMPARE(lamp->grab().toImage().pixelColor(centre), QColor(0, 255, 0));
}

// Creates the application object before the tests run, which fonts and widgets depend on. The moc
// file has to be included after the class because that is defined in this .cpp file.
QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
