/*
 * Builds a window from a menu bar, a form with fixed pixel geometry and a status bar, and gives
 * access to the controls through the pointers of Ui_frmMain. setupUi works from the outside in:
 * fonts, window properties and the outer layout first, then the frames column by column through
 * the small factory helpers, and last fitAndCentre. Inside the form no layout manager runs: row,
 * leftSlot and hiddenSlot compute rectangles, and afterwards only FormArea moves two controls when
 * it is resized. The widgets belong to their Qt parents, so the pointers in the struct own
 * nothing. No signals are connected here.
 */
#include "frmmain_ui.h"

#include "appicon.h"
#include "branding.h"
#include "fonts.h"
#include "registers.h"
#include "requests.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

CircleShape::CircleShape(QWidget* parent) : QWidget(parent) {}

// Returns early on an unchanged colour, so a caller may set the same fill repeatedly without
// causing repaints. update() only schedules the paint; paintEvent picks up m_fill when the event
// loop gets to it.
void CircleShape::setFillColor(const QColor& color)
{
    if (m_fill == color)
        return;
    m_fill = color;
    update();
}

void CircleShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(m_fill);
    // One pixel less than the shorter side leaves room for the 1-pixel pen, which straddles the
    // outline by half a pixel. For the 17 by 17 lamp the side is 16 and the offset 0.5, so the pen
    // reaches exactly from 0 to 17 and nothing is clipped. In an oblong widget the circle stays
    // round and centred.
    const int side = qMin(width(), height()) - 1;
    p.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

namespace
{

// Point sizes of the window's texts.
constexpr qreal WindowPt = 14.25;
constexpr qreal FramePt = 10.5;
constexpr qreal SmallPt = 9;
constexpr qreal TitlePt = 27.75;
constexpr qreal ValuePt = 21.75;
constexpr qreal CheckPt = 12;

// Geometry, in pixels of the client area.
constexpr int Margin = 6;
constexpr int ColumnWidth = 226;
// Left edges are 6, 238 and 470. The last column ends at 470 + 226 = 696, which leaves Margin
// before WindowWidth 702, so a change of ColumnWidth or of a gap needs a matching change of
// WindowWidth.
constexpr int ColumnX[3] = {Margin, Margin + ColumnWidth + 6, Margin + 2 * (ColumnWidth + 6)};
constexpr int ColumnsTop = 130;
// RowTop 22 plus RowHeight 28 plus 6 pixels below the row; keep the three in step.
constexpr int FrameHeight = 56;
constexpr int FramePitchLeft = FrameHeight + 4; // left and middle columns
// Tighter than the left pitch, because the right column fits a taller two-row frame and the value
// display into the height of five ordinary frames.
constexpr int FramePitchRight = FrameHeight + 2;
constexpr int RowTop = 22; // first row inside a frame, below its caption
constexpr int RowHeight = 28;
// Hidden frames lie right of the visible area.
constexpr int HiddenX = Ui_frmMain::WindowWidth + 20;

// Frames draw their caption on their border line, which keeps them compact;
// some draw it in the system highlight colour.
const QString FrameStyle = QStringLiteral(
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; padding: 0px 2px; }"
    "QGroupBox[highlighted=\"true\"]::title { color: palette(highlight); }");

// `geometry` is relative to `parent`, which owns the box. `highlighted` becomes a dynamic property
// matched by the selector in FrameStyle. A style sheet does not re-evaluate such a selector by
// itself when the property changes on a box already shown, so it is set here, before the first
// show.
QGroupBox* frame(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                 bool highlighted = false, qreal points = FramePt)
{
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setFont(fonts::songTi(points));
    box->setGeometry(geometry);
    box->setProperty("highlighted", highlighted);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    qreal points = WindowPt)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(fonts::songTi(points));
    return b;
}

/// Gives `b` the tooltip `whole` where its caption is a shortened form of it
/// (in a translation whose words are longer); none where they are the same.
void fullTextTip(QPushButton* b, const QString& whole)
{
    // Compares with the caption the button carries now, so call it after the final text is set.
    // Without a translation both strings are the same source text and no tooltip appears.
    if (whole != b->text())
        b->setToolTip(whole);
}

// Makes a centred one-line box that starts out editable; setupUi locks the display-only ones
// together at its end.
QLineEdit* field(QWidget* parent, const char* name, const QString& text = QString(),
                 const QString& tip = QString())
{
    auto* f = new QLineEdit(text, parent);
    f->setObjectName(QLatin1String(name));
    f->setFont(fonts::songTi(WindowPt));
    f->setAlignment(Qt::AlignCenter);
    f->setToolTip(tip);
    return f;
}

/// A pick-only list; `chosen` false leaves it with no entry selected.
QComboBox* list(QWidget* parent, const char* name, const QStringList& items, bool chosen,
                const QString& tip = QString(), qreal points = FramePt)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setFont(fonts::songTi(points));
    c->addItems(items);
    // Lets the popup show every entry without scrolling, with 12 rows as the least. The number
    // comes from the items passed in, so a list that starts empty, such as ComboPort, gets 12.
    c->setMaxVisibleItems(qMax(12, int(items.size())));
    // addItems on an empty combo box makes the first entry current, so the selection can be
    // cleared only after the items are in. currentIndex() is then -1, which code reading the list
    // has to expect.
    if (!chosen)
        c->setCurrentIndex(-1);
    c->setToolTip(tip);
    return c;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, const QFont& font)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

/// Places one row of a frame of the columns: the set button (if any) at the
/// left, the value in the middle (at the left without a set button), the read
/// button at the right.
void row(QWidget* set, QWidget* value, QWidget* read, int y = RowTop, int setWidth = 54,
         int readWidth = 54)
{
    constexpr int gap = 4;
    int x = Margin;
    // `setWidth` counts only when there is a set button; a null one leaves its space and its gap
    // to the value. `value` and `read` must not be null.
    if (set) {
        set->setGeometry(x, y, setWidth, RowHeight);
        x += setWidth + gap;
    }
    // The value gets what the buttons leave. With two buttons of 54 it starts at 64 and is 166 - 4
    // - 64 = 98 wide; without a set button it starts at 6 and is 156 wide. With two buttons of 70,
    // as in the range frame, 66 remain.
    const int readX = ColumnWidth - Margin - readWidth;
    value->setGeometry(x, y, readX - gap - x, RowHeight);
    read->setGeometry(readX, y, readWidth, RowHeight);
}

// Serves the middle column too: `column` picks from ColumnX and `index` counts frames from the
// top. leftSlot(1, 3) lies at x 238, y 130 + 3 * 60 = 310.
QRect leftSlot(int column, int index)
{
    return QRect(ColumnX[column], ColumnsTop + index * FramePitchLeft, ColumnWidth, FrameHeight);
}

// Uses the vertical grid of leftSlot but at x 722, past the form's own 702 pixels. An enlarged
// window would bring this area into view, which is why setupUi also hides these frames explicitly.
QRect hiddenSlot(int index)
{
    return QRect(HiddenX, ColumnsTop + index * FramePitchLeft, ColumnWidth, FrameHeight);
}

} // namespace

// lightness() runs from 0 to 255, so 128 splits the range in half: a window of (30, 30, 30) has 30
// and gets the light blue, one of (240, 240, 240) has 240 and gets pure blue.
QColor Ui_frmMain::titleColour(const QColor& window)
{
    // Pure blue on a dark window is barely visible: a light blue keeps the
    // title's colour and its contrast.
    return window.lightness() < 128 ? QColor(110, 160, 255) : QColor(0, 0, 255);
}

// Expects a window without a layout and is meant to run once per window, since each call creates a
// full set of widgets and overwrites the pointers. The order follows the dependencies: parents
// before children, controls before the `row` call that places them, and the form's minimum size
// before the monitor is handed over.
void Ui_frmMain::setupUi(QWidget* window)
{
    // Comes before the first songTi font is requested, so that the substitutions are already in
    // place for it.
    fonts::installFontSubstitutions();
    const QString FieldTip = tr("读取前先选择通道和读取输取输入类型，否则显示的值将会不对");
    const QString NoPcBaud43000 = tr("不支持43000");

    window->setObjectName(QStringLiteral("frmMain"));
    window->setWindowTitle(
        tr("TK40-M 调试软件 %1 %2").arg(branding::webAddress().toUpper(), branding::version()));
    window->setWindowIcon(appicon::icon());
    window->setFont(fonts::songTi(WindowPt));
    // Set on the window, the sheet cascades to the group boxes created further down, so no frame
    // needs a style of its own.
    window->setStyleSheet(FrameStyle);
    // Fixed single border with minimise and close buttons.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // The menu bar above the form and the status bar under it; the window
    // opens as large as the three, and the form takes what it is given more.
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // Keeps the bar inside the window on platforms that would otherwise move it to a system-wide
    // menu, so the layout can count its height.
    menuBar->setNativeMenuBar(false);
    // The layout does not treat the bar as an ordinary item but includes its height in
    // totalSizeHint and totalMinimumSize, on which fitAndCentre relies.
    column->setMenuBar(menuBar);
    form = new FormArea(window);
    form->setObjectName(QStringLiteral("form"));
    // Stretch 1 against the status bar's 0 sends extra height to the form.
    column->addWidget(form, 1);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    column->addWidget(statusBar);

    // Coordinates from here on are relative to the form or to a frame in it, not to the window, so
    // the height of the menu bar never enters them.
    QWidget* w = form;
    // Title and the row under it.
    Label5 = label(w, "Label5", tr("TK40-M调试软件"), fonts::songTi(TitlePt, true));
    Label5->setGeometry(0, 0, WindowWidth, 46);
    {
        // Works on a copy of the label's palette and replaces just the text role; the background
        // by which titleColour decides stays as it was.
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::WindowText, titleColour(pal.color(QPalette::Window)));
        Label5->setPalette(pal);
    }

    Frame1 =
        frame(w, "Frame1", tr("通迅口"), QRect(ColumnX[0], 46, ColumnWidth, 80), false, SmallPt);
    ComboPort = list(Frame1, "ComboPort", {}, true, QString(), SmallPt);
    Combt = list(Frame1, "Combt",
                 {QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
                  QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("43000"),
                  QStringLiteral("56000"), QStringLiteral("57600"), QStringLiteral("115200")},
                 true, NoPcBaud43000);
    StopBit = list(Frame1, "StopBit", {QStringLiteral("1"), QStringLiteral("2")}, true,
                   tr("不支持1.5位"));
    // The order gives None, Odd and Even the indexes 0, 1 and 2, the same coding by which
    // JobRecorder::begin turns a port's parity into N, O or E. Keep the two in step.
    Parity = list(Frame1, "Parity",
                  {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")}, true,
                  NoPcBaud43000);
    cmdClosePort = button(Frame1, "cmdClosePort", tr("关闭"), SmallPt);
    cmdOpenPort = button(Frame1, "cmdOpenPort", tr("打开"), SmallPt);
    Command1 = button(Frame1, "Command1", tr("自动查找"));
    Command1->setToolTip(tr("请先关闭串口"));
    // Two rows share a grid of three cells: widths 68, 74 and 64 with gaps of 4 end at 220, which
    // leaves 6 before the frame's right border at 226.
    ComboPort->setGeometry(6, 19, 68, 26);
    Combt->setGeometry(78, 19, 74, 26);
    StopBit->setGeometry(156, 19, 64, 26);
    cmdClosePort->setGeometry(6, 49, 68, 26);
    cmdOpenPort->setGeometry(78, 49, 74, 26);
    Parity->setGeometry(156, 49, 64, 26);
    // The detection button stays hidden; it sits beyond the frame's edge.
    Command1->setGeometry(ColumnWidth + 10, 48, 100, 26);
    Command1->hide();

    // Two frames of 110 with a gap of 6 fill one column: the first spans 238 to 348, the second
    // 354 to 464.
    constexpr int smallFrameWidth = (ColumnWidth - 6) / 2;
    Frame19 = frame(w, "Frame19", tr("通道选择"), QRect(ColumnX[1], 46, smallFrameWidth, 80), true);
    CHx = list(Frame19, "CHx", device::channelNames(), false, tr("先选择再操作"));
    CHx->setGeometry(8, 34, smallFrameWidth - 16, 28);

    Frame15 = frame(w, "Frame15", tr("地址"),
                    QRect(ColumnX[1] + smallFrameWidth + 6, 46, smallFrameWidth, 80));
    Slaveaddr = field(Frame15, "Slaveaddr", QStringLiteral("0"), tr("需要配置的设备的站地址"));
    Slaveaddr->setGeometry(8, 34, smallFrameWidth - 16, 28);

    Command28 = button(w, "Command28", tr("复位通信参数"), SmallPt);
    Command28->setToolTip(
        tr("在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
    Command28->setGeometry(ColumnX[2], 52, ColumnWidth, 34);
    Command38 = button(w, "Command38", tr("重启模块"));
    Command38->setGeometry(ColumnX[2], 90, ColumnWidth, 34);

    const QString set = tr("设置");
    const QString read = tr("读取");

    // Left column.
    Frame3 = frame(w, "Frame3", tr("实时温度(0.1)"), leftSlot(0, 0), true);
    TC = field(Frame3, "TC");
    Command8 = button(Frame3, "Command8", read);
    // There is nothing to set in this frame, so the box starts at the margin and takes the width a
    // set button would need.
    row(nullptr, TC, Command8);

    Frame5 = frame(w, "Frame5", tr("站地址设置"), leftSlot(0, 1));
    Command21 = button(Frame5, "Command21", set);
    fhGPRSaddr = field(Frame5, "fhGPRSaddr");
    Command20 = button(Frame5, "Command20", read);
    row(Command21, fhGPRSaddr, Command20);

    Frame9 = frame(w, "Frame9", tr("输入类型"), leftSlot(0, 2), true);
    Command13 = button(Frame9, "Command13", set);
    IN_Type = list(Frame9, "IN_Type", device::inputTypeNames(), false);
    Command12 = button(Frame9, "Command12", read);
    row(Command13, IN_Type, Command12);

    Frame4 = frame(w, "Frame4", tr("速率设置"), leftSlot(0, 3), true);
    Frame4->setToolTip(QStringLiteral("(-12.8-12.7)"));
    Command34 = button(Frame4, "Command34", set);
    UP_speed1 = list(Frame4, "UP_speed1", device::rateNames(), false);
    Command35 = button(Frame4, "Command35", read);
    row(Command34, UP_speed1, Command35);

    Frame16 = frame(w, "Frame16", tr("模块温度"), leftSlot(0, 4));
    NtcTemp = field(Frame16, "NtcTemp", QString(), tr("热电偶冷端温度"));
    Command25 = button(Frame16, "Command25", read);
    row(nullptr, NtcTemp, Command25);

    // Middle column.
    Frame7 = frame(w, "Frame7", tr("波特率"), leftSlot(1, 0), true);
    Command6 = button(Frame7, "Command6", set);
    // The leading :: names the namespace; the struct also has a member called protocol.
    bt = list(Frame7, "bt", ::protocol::baudNames(), false, tr("PC端不支持43000"));
    Command7 = button(Frame7, "Command7", read);
    row(Command6, bt, Command7);

    Frame24 = frame(w, "Frame24", tr("停止位"), leftSlot(1, 1));
    Command64 = button(Frame24, "Command64", set);
    usart_stop = list(Frame24, "usart_stop", device::stopBitNames(), false,
                      tr("PC端不支持1.5，可使用2.0停止位测试"));
    Command65 = button(Frame24, "Command65", read);
    row(Command64, usart_stop, Command65);

    Frame23 = frame(w, "Frame23", tr("校验"), leftSlot(1, 2));
    Command60 = button(Frame23, "Command60", set);
    usart_PS = list(Frame23, "usart_PS", device::parityNames(), false);
    Command55 = button(Frame23, "Command55", read);
    row(Command60, usart_PS, Command55);

    Frame6 = frame(w, "Frame6", tr("偏移值设置(-12.8-12.7)"), leftSlot(1, 3), true);
    Command9 = button(Frame6, "Command9", set);
    tadjust = field(Frame6, "tadjust");
    Command10 = button(Frame6, "Command10", read);
    row(Command9, tadjust, Command10);

    Frame11 = frame(w, "Frame11", QStringLiteral("ID"), leftSlot(1, 4));
    random_ID = field(Frame11, "random_ID", QString(), tr("硬件随机编号"));
    Command36 = button(Frame11, "Command36", read);
    row(nullptr, random_ID, Command36);

    // Right column: range limits in two rows, the three converter-value
    // reads, then the large value display.
    int y = ColumnsTop;
    // Caption space, two rows with 4 pixels between them and 6 below: 22 + 56 + 4 + 6 = 88. The
    // next frame therefore starts at 130 + 88 + 4 = 222.
    constexpr int rangeHeight = RowTop + 2 * RowHeight + 4 + 6;
    Frame10 =
        frame(w, "Frame10", tr("物理量设置"), QRect(ColumnX[2], y, ColumnWidth, rangeHeight), true);
    Command15 = button(Frame10, "Command15", tr("上限设置"), FramePt);
    Conversion_H = field(Frame10, "Conversion_H");
    Command14 = button(Frame10, "Command14", tr("上限读取"), FramePt);
    row(Command15, Conversion_H, Command14, RowTop, 70, 70);
    Command17 = button(Frame10, "Command17", tr("下限设置"), FramePt);
    Conversion_L = field(Frame10, "Conversion_L");
    Command16 = button(Frame10, "Command16", tr("下限读取"), FramePt);
    // The second row starts at 22 + 28 + 4 = 54.
    row(Command17, Conversion_L, Command16, RowTop + RowHeight + 4, 70, 70);
    // Shortened captions carry their whole text as a tooltip.
    fullTextTip(Command15, tr("上限设置", "whole text of a shortened caption"));
    // The second argument of tr is a disambiguation: it lets a translator give the same source
    // text one short form for the button and one whole form for the tooltip.
    fullTextTip(Command14, tr("上限读取", "whole text of a shortened caption"));
    fullTextTip(Command17, tr("下限设置", "whole text of a shortened caption"));
    fullTextTip(Command16, tr("下限读取", "whole text of a shortened caption"));
    y += rangeHeight + 4;

    Frame14 = frame(w, "Frame14", tr("实时AD值(0.1)"),
                    QRect(ColumnX[2], y, ColumnWidth, FrameHeight), true);
    ADCH1 = field(Frame14, "ADCH1", QString(), FieldTip);
    Command18 = button(Frame14, "Command18", tr("CH1读取"), FramePt);
    // The set width of 0 has no effect without a set button. The read button is widened to 70 for
    // its longer caption, which leaves 140 for the value.
    row(nullptr, ADCH1, Command18, RowTop, 0, 70);
    AD_High = new QCheckBox(tr("32位"), Frame14);
    AD_High->setObjectName(QStringLiteral("AD_High"));
    AD_High->setFont(fonts::songTi(CheckPt));
    AD_High->setChecked(false);
    // Takes over the rectangle of the read button, so it has to follow the `row` call that sets
    // it. The two controls occupy the same place; show only one of them.
    AD_High->setGeometry(Command18->geometry());
    AD_High->hide();
    y += FramePitchRight;

    Frame17 = frame(w, "Frame17", tr("实时AD值（16Bit)协议1"),
                    QRect(ColumnX[2], y, ColumnWidth, FrameHeight), true);
    CH_data16Bit = field(Frame17, "CH_data16Bit", QString(), FieldTip);
    Command47 = button(Frame17, "Command47", read);
    row(nullptr, CH_data16Bit, Command47);
    y += FramePitchRight;

    Frame18 = frame(w, "Frame18", tr("实时AD值（16Bit)协议2"),
                    QRect(ColumnX[2], y, ColumnWidth, FrameHeight), true);
    CH_data16BitX2 = field(Frame18, "CH_data16BitX2", QString(), FieldTip);
    Command46 = button(Frame18, "Command46", read);
    row(nullptr, CH_data16BitX2, Command46);
    // Adds the bare frame height, without a gap, so the value display starts directly under the
    // last frame, at 394.
    y += FrameHeight;

    // Lower edge of the fifth frame in the left and middle columns: 130 + 240 + 56 = 426. MAV
    // fills what is left down to it, 426 - 394 = 32 pixels, and shrinks when anything above it
    // grows.
    const int columnsBottom = ColumnsTop + 4 * FramePitchLeft + FrameHeight;
    MAV = label(w, "MAV", QStringLiteral("0"), fonts::songTi(ValuePt));
    MAV->setGeometry(ColumnX[2], y, ColumnWidth, columnsBottom - y);

    // The clear button at the right edge, the traffic monitor under it.
    Command23 = button(w, "Command23", QStringLiteral("CLR"));
    Command23->setGeometry(WindowWidth - Margin - 60, columnsBottom + 4, 60, 26);

    txtMonitor = new QPlainTextEdit(w);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setFont(fonts::songTi(SmallPt));
    txtMonitor->setToolTip(tr("通信过程中的数据显示"));
    txtMonitor->setReadOnly(true);
    // Nobody can undo in a read-only box: without an undo history the
    // monitor's memory follows its text.
    txtMonitor->setUndoRedoEnabled(false);
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // 426 + 4 + 26 + 2 = 458, just under the clear button. At the opening height of 588 the
    // monitor gets 588 - 6 - 458 = 124 pixels.
    const int monitorTop = columnsBottom + 4 + 26 + 2;
    txtMonitor->setGeometry(Margin, monitorTop, WindowWidth - 2 * Margin,
                            WindowHeight - Margin - monitorTop);
    // The least height is 458 + 64 + 6 = 528. It must be set before setMonitor, because
    // placeMonitor reads minimumHeight().
    form->setMinimumSize(WindowWidth, monitorTop + MinMonitorHeight + Margin);
    form->setMonitor(txtMonitor, Command23, monitorTop);

    // Hidden: the auto-send lamp and the frames of the auto-send function and
    // of the temperature in hundredths.
    autosenden = new CircleShape(w);
    autosenden->setObjectName(QStringLiteral("autosenden"));
    autosenden->setGeometry(HiddenX, ColumnsTop - 24, 17, 17);
    autosenden->hide();

    Frame2 = frame(w, "Frame2", tr("自动发送功能"), hiddenSlot(0));
    Command19 = button(Frame2, "Command19", tr("打开"));
    Command22 = button(Frame2, "Command22", tr("关闭"));
    Command2 = button(Frame2, "Command2", read);
    // The middle slot holds a second button here instead of a value.
    row(Command19, Command22, Command2);
    Frame2->hide();

    Frame13 = frame(w, "Frame13", tr("自动发送时间间隔（0.1S）"), hiddenSlot(1));
    Command27 = button(Frame13, "Command27", set);
    SNEDTIME = field(Frame13, "SNEDTIME", QStringLiteral("10"));
    Command26 = button(Frame13, "Command26", read);
    row(Command27, SNEDTIME, Command26);
    Frame13->hide();

    Frame12 = frame(w, "Frame12", tr("自动发送协议"), hiddenSlot(2));
    Command3 = button(Frame12, "Command3", set);
    protocol = list(Frame12, "protocol", ::protocol::protocolNames(), false, NoPcBaud43000);
    // Only an editable combo box can show text that is none of its entries. The prompt is set
    // last, since setting the current index rewrites the edit text.
    protocol->setEditable(true);
    protocol->setCurrentIndex(-1);
    protocol->setEditText(tr("请选择"));
    Command24 = button(Frame12, "Command24", read);
    row(Command3, protocol, Command24);
    Frame12->hide();

    Frame8 = frame(w, "Frame8", tr("实时温度(0.01)"), hiddenSlot(3));
    tempdata = field(Frame8, "tempdata", QStringLiteral("1"));
    Command11 = button(Frame8, "Command11", read);
    row(nullptr, tempdata, Command11);
    Frame8->hide();

    // Boxes that only show what the module answered: selectable, not editable.
    for (QLineEdit* shown : {TC, NtcTemp, random_ID, ADCH1, CH_data16Bit, CH_data16BitX2, tempdata})
        shown->setReadOnly(true);

    // Runs last, when the layout can ask the finished form and both bars for their sizes.
    fitAndCentre(window);
}

FormArea::FormArea(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The outer layout takes this as the form's wished size. The children are placed by hand, so no
// hint could be derived from them.
QSize FormArea::sizeHint() const
{
    return QSize(Ui_frmMain::WindowWidth, Ui_frmMain::WindowHeight);
}

// Keeps the pointers without owning the widgets. Both must be children of this form, since they
// are placed in its coordinates, and `clear` must already have its size and its y, because
// placeMonitor changes only its x.
void FormArea::setMonitor(QPlainTextEdit* monitor, QPushButton* clear, int monitorTop)
{
    m_monitor = monitor;
    m_clear = clear;
    m_monitorTop = monitorTop;
    placeMonitor();
}

void FormArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMonitor();
}

void FormArea::placeMonitor()
{
    // A resize can arrive before setMonitor has supplied the widgets.
    if (!m_monitor || !m_clear)
        return;
    // At the form's own size these are the places it gives them.
    const int w = qMax(width(), Ui_frmMain::WindowWidth);
    // The lower bound keeps the monitor's height at MinMonitorHeight or more, even if the form is
    // momentarily smaller than its minimum.
    const int h = qMax(height(), minimumHeight());
    // A form of 900 by 700 gives a monitor of 888 by 236 and puts the 60-pixel clear button at x
    // 834, so their right ends stay aligned.
    m_monitor->setGeometry(Margin, m_monitorTop, w - 2 * Margin, h - Margin - m_monitorTop);
    m_clear->move(w - Margin - m_clear->width(), m_clear->y());
}

// Needs a window with a layout, as setupUi installs it. A repeated call also discards a size or
// position the user has chosen since.
void Ui_frmMain::fitAndCentre(QWidget* window)
{
    QLayout* column = window->layout();
    // Drops the cached size hints, so that menus and status fields added since the last call are
    // counted.
    column->invalidate();
    const QSize size = column->totalSizeHint();
    window->setMinimumSize(column->totalMinimumSize());
    window->resize(size);
    // The available area leaves out taskbars and docks and need not start at 0, 0, hence the added
    // x and y. In an area of 1920 by 1040 at the origin, a size of 702 by 640 goes to 609, 200.
    // Without a primary screen the window is sized but not moved.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.x() + (area.width() - size.width()) / 2,
                     area.y() + (area.height() - size.height()) / 2);
    }
}
