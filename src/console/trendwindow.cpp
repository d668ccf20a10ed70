/*
 * Samples up to four channels of one module at a fixed interval and shows them as curves,
 * statistics and, if wanted, rows of a CSV file. start_Click builds the plan, opens the log, takes
 * the line through the lease and starts the sampler; from there the sampler's signals drive the
 * window. onSample logs and stores each sample and marks the chart dirty, and a timer calls
 * redraw, so painting is independent of the sampling rate. However a run ends, onStopped closes
 * the log and gives the line back once it is quiet. Each unit has a value axis of its own, shared
 * by the channels that have this unit.
 */
#include "trendwindow.h"

#include "ccomm.h"
#include "codec.h"
#include "consolehost.h"
#include "cyclelease.h"
#include "detectionrun.h"
#include "link.h"
#include "monitortext.h"
#include "registers.h"
#include "request.h"
#include "windowplacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// Indexed by channel, 0 for CH1; redraw gives the same colour to every piece of a broken curve.
const QColor ChannelColours[4] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                  QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e)};

const QString CrLf = QStringLiteral("\r\n");

} // namespace

/// The chart view: the left button draws a rectangle to zoom into, the right
/// one zooms out, the wheel zooms around the middle, the middle button drags
/// the view; the value under the mouse is reported as it moves.
class TrendChartView : public QChartView
{
    Q_OBJECT
public:
    // Mouse tracking is needed for the readout: without it Qt sends move events just while a
    // button is held, and cursorAt would stay silent on a plain hover.
    explicit TrendChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent)
    {
        setRubberBand(QChartView::RectangleRubberBand);
        setMouseTracking(true);
        setRenderHint(QPainter::Antialiasing);
    }

signals:
    /// The user zoomed or moved the view.
    void viewChanged();
    /// The mouse is over `value` (x: ms since the epoch).
    void cursorAt(const QPointF& value);

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // The factors are reciprocal (1.25 × 0.8 = 1), so one notch in and one notch out restore
        // the scale.
        chart()->zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
        emit viewChanged();
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // The middle button is kept from the base class here and in the release handler, so a drag
        // of the view does not mix with the rubber band.
        if (event->button() == Qt::MiddleButton) {
            m_panFrom = event->position();
            m_panning = true;
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_panning) {
            const QPointF d = event->position() - m_panFrom;
            // The signs make the curve follow the mouse. A drag of 10 px to the right scrolls the
            // view by -10, towards earlier times; y keeps its sign because widget y grows
            // downwards while scroll's y grows upwards.
            chart()->scroll(-d.x(), d.y());
            // Each move scrolls by the step since the previous one, so the start point has to move
            // along; otherwise the distance already covered would be added again.
            m_panFrom = event->position();
            emit viewChanged();
        }
        // No series is passed, so the value is read on the axes of the chart's first series;
        // onCursor looks up its unit on the same assumption.
        emit cursorAt(chart()->mapToValue(event->position()));
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::MiddleButton) {
            m_panning = false;
            event->accept();
            return;
        }
        // The base class does the rubber-band zoom and the right button's zoom out in its release
        // handler, so viewChanged is emitted after it.
        QChartView::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            emit viewChanged();
    }
    // Arrow keys move the view by 20 pixels, plus and minus zoom. Any other key goes to the base
    // class and returns early, so it does not count as a change of view.
    void keyPressEvent(QKeyEvent* event) override
    {
        const qreal step = 20;
        switch (event->key()) {
        case Qt::Key_Left:
            chart()->scroll(-step, 0);
            break;
        case Qt::Key_Right:
            chart()->scroll(step, 0);
            break;
        case Qt::Key_Up:
            chart()->scroll(0, step);
            break;
        case Qt::Key_Down:
            chart()->scroll(0, -step);
            break;
        case Qt::Key_Plus:
            chart()->zoomIn();
            break;
        case Qt::Key_Minus:
            chart()->zoomOut();
            break;
        default:
            QChartView::keyPressEvent(event);
            return;
        }
        emit viewChanged();
    }

private:
    // Where the last handled move ended, in view coordinates; meaningful while m_panning is set.
    QPointF m_panFrom;
    bool m_panning = false;
};

// The name under which start_Click takes the line from the main window.
QString TrendWindow::holderName()
{
    return tr("趋势记录");
}

// Builds the sampler and the log before the widgets, wires the sampler's signals to the window's
// handlers, and ends with a first updateIntervalNote and updateControls so that the controls match
// the port's state at opening. No sampling starts here.
TrendWindow::TrendWindow(ConsoleHost* main) : QWidget(main, Qt::Window), m_main(main)
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(tr("趋势记录"));
    // Closing just hides the window: curves, statistics and settings are still there when it is
    // shown again. That is why closeEvent has to stop the sampler itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_sampler = new sampling::Sampler(main->link(), this);
    m_log = new sampling::CsvLog(this);
    buildUi();

    connect(m_sampler, &sampling::Sampler::started, this, &TrendWindow::onStarted);
    connect(m_sampler, &sampling::Sampler::stopped, this, &TrendWindow::onStopped);
    connect(m_sampler, &sampling::Sampler::sampleTaken, this, &TrendWindow::onSample);
    connect(m_sampler, &sampling::Sampler::countersChanged, this, &TrendWindow::onCounters);
    // The box is read for each frame and stays enabled during a run, so the monitor output can be
    // switched on and off while sampling.
    connect(m_sampler, &sampling::Sampler::requestWritten, this, [this](const QByteArray& frame) {
        if (m_monitor->isChecked() && m_main)
            m_main->AppendMonitor(monitor::sentLabel() + CrLf + codec::GetHEXString(frame));
    });
    connect(m_sampler, &sampling::Sampler::replyReceived, this, [this](const QByteArray& reply) {
        if (m_monitor->isChecked() && m_main)
            m_main->AppendMonitor(monitor::receivedLabel() + CrLf + codec::GetHEXString(reply));
    });
    // Every transaction of the trend goes into the window's communication
    // log and its counters: the link tells the window, under the trend's name.
    connect(m_log, &sampling::CsvLog::failed, this, &TrendWindow::onLogFailed);
    // Start follows the port: after any stop (a lost line, the port closed)
    // the trend can start again as soon as the port is open.
    connect(main, &ConsoleHost::PortStateChanged, this, &TrendWindow::updateControls);
    // The lease is released at once here, without the quiet time onStopped asks for. The status is
    // set after the stop so that it names the closed port; onStopped leaves a text with this
    // beginning alone when it has no reason of its own.
    connect(main, &ConsoleHost::PortClosed, this, [this] {
        if (m_sampler->isRunning()) {
            m_sampler->stop();
            m_lease->release(); // the port closes: no reply can come any more
            setStatus(tr("趋势已停止：串口已关闭"));
        }
    });

    // Redrawn on the link's time, as the samples come.
    m_time = main->link() ? main->link()->time() : std::make_shared<linking::SystemTimebase>();
    m_redraw = m_time->timer();

    // The trend's hold on the line: taken on the trend's terms, given back
    // once the line is quiet after a stop.
    m_lease = new CycleLease(m_main, this);

    // Both file questions are kept as callables, which pickLog_Click and savePng_Click test before
    // calling. An empty path means that the user cancelled.
    askLogPath = [this] {
        // A log chosen again is appended to, not replaced: no question of replacing it.
        return QFileDialog::getSaveFileName(this, tr("记录到文件"), tr("tk40m-趋势.csv"),
                                            tr("CSV 文件 (*.csv);;所有文件 (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    askPngPath = [this] {
        return QFileDialog::getSaveFileName(this, tr("保存图片"), tr("tk40m-趋势.png"),
                                            tr("PNG 图片 (*.png)"));
    };
    updateIntervalNote();
    updateControls();
}

// With the sampler's signals blocked onStopped does not run, so its duties, closing the log and
// giving back the line, are done by hand. The lease is released at once because this window will
// not be there to wait for a quiet line.
TrendWindow::~TrendWindow()
{
    // Without signals: the main window may be going away itself.
    const QSignalBlocker block(m_sampler);
    m_sampler->stop();
    m_log->close();
    m_lease->release();
}

// Builds the column of controls on the left and the chart on the right. Controls get their first
// value before their signals are connected, so updateIntervalNote is not called while widgets it
// reads are still to be made.
void TrendWindow::buildUi()
{
    auto* side = new QVBoxLayout;

    auto* channels = new QGroupBox(tr("通道"), this);
    auto* chRow = new QHBoxLayout(channels);
    for (int c = 0; c < 4; ++c) {
        m_ch[c] = new QCheckBox(QStringLiteral("CH%1").arg(c + 1), channels);
        m_ch[c]->setObjectName(QStringLiteral("chkCH%1").arg(c + 1));
        m_ch[c]->setChecked(true);
        chRow->addWidget(m_ch[c]);
        connect(m_ch[c], &QCheckBox::toggled, this, &TrendWindow::updateIntervalNote);
    }
    side->addWidget(channels);

    auto* form = new QFormLayout;
    m_quantity = new QComboBox(this);
    m_quantity->setObjectName(QStringLiteral("cboQuantity"));
    // Degrees only on a thermometer channel: a signal channel's temperature
    // register holds its scaled value, which has no unit.
    m_quantity->addItem(tr("通道温度（温度通道为 °C）"));
    // The order of the two entries matters: chosenQuantity takes index 1 for the converter value
    // and anything else for the temperature.
    m_quantity->addItem(tr("转换值（按输入类型的单位）"));
    connect(m_quantity, &QComboBox::currentIndexChanged, this, &TrendWindow::updateIntervalNote);
    form->addRow(tr("采样内容"), m_quantity);

    m_station = new QSpinBox(this);
    m_station->setObjectName(QStringLiteral("spnStation"));
    m_station->setRange(1, 247);
    // Starts with the main window's station when that text is a number from 1 to 247; otherwise
    // the box stays at its minimum, 1.
    if (const auto n = device::parseDecimal(m_main->stationText()); n && *n >= 1 && *n <= 247)
        m_station->setValue(int(*n));
    form->addRow(tr("站地址"), m_station);

    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("spnInterval"));
    // From 0 to one hour. Zero is allowed and means as fast as the line permits, since start_Click
    // raises the interval to the least one.
    m_interval->setRange(0, 3600000);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(1000);
    connect(m_interval, &QSpinBox::valueChanged, this, &TrendWindow::updateIntervalNote);
    form->addRow(tr("采样间隔"), m_interval);
    side->addLayout(form);
    m_intervalNote = new QLabel(this);
    m_intervalNote->setObjectName(QStringLiteral("lblIntervalNote"));
    m_intervalNote->setWordWrap(true);
    side->addWidget(m_intervalNote);

    auto* logBox = new QGroupBox(tr("记录"), this);
    auto* logLayout = new QGridLayout(logBox);
    m_logOn = new QCheckBox(tr("记录到 CSV 文件"), logBox);
    m_logOn->setObjectName(QStringLiteral("chkLog"));
    m_logPath = new QLineEdit(logBox);
    m_logPath->setObjectName(QStringLiteral("editLogPath"));
    m_logPath->setReadOnly(true);
    m_pickLog = new QPushButton(tr("选择…"), logBox);
    m_pickLog->setObjectName(QStringLiteral("btnLogFile"));
    connect(m_pickLog, &QPushButton::clicked, this, &TrendWindow::pickLog_Click);
    logLayout->addWidget(m_logOn, 0, 0, 1, 2);
    logLayout->addWidget(m_logPath, 1, 0);
    logLayout->addWidget(m_pickLog, 1, 1);
    m_monitor = new QCheckBox(tr("在通信监视中显示"), logBox);
    m_monitor->setObjectName(QStringLiteral("chkMonitor"));
    logLayout->addWidget(m_monitor, 2, 0, 1, 2);
    side->addWidget(logBox);

    auto* buttons = new QGridLayout;
    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("btnStart"));
    m_stop = new QPushButton(tr("停止"), this);
    m_stop->setObjectName(QStringLiteral("btnStop"));
    m_pause = new QPushButton(tr("暂停图表"), this);
    m_pause->setObjectName(QStringLiteral("btnPause"));
    m_pause->setCheckable(true);
    m_autoRangeButton = new QPushButton(tr("自动范围"), this);
    m_autoRangeButton->setObjectName(QStringLiteral("btnAutoRange"));
    m_savePng = new QPushButton(tr("保存图片…"), this);
    m_savePng->setObjectName(QStringLiteral("btnSavePng"));
    buttons->addWidget(m_start, 0, 0);
    buttons->addWidget(m_stop, 0, 1);
    buttons->addWidget(m_pause, 1, 0);
    buttons->addWidget(m_autoRangeButton, 1, 1);
    buttons->addWidget(m_savePng, 2, 0, 1, 2);
    side->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &TrendWindow::start_Click);
    connect(m_stop, &QPushButton::clicked, this, &TrendWindow::stop_Click);
    connect(m_pause, &QPushButton::toggled, this, &TrendWindow::pause_Toggled);
    connect(m_autoRangeButton, &QPushButton::clicked, this, &TrendWindow::autoRange_Click);
    connect(m_savePng, &QPushButton::clicked, this, &TrendWindow::savePng_Click);

    m_stats = new QTableWidget(4, 4, this);
    m_stats->setObjectName(QStringLiteral("statsTable"));
    m_stats->setHorizontalHeaderLabels({tr("最新"), tr("最小"), tr("最大"), tr("平均")});
    m_stats->setVerticalHeaderLabels({QStringLiteral("CH1"), QStringLiteral("CH2"),
                                      QStringLiteral("CH3"), QStringLiteral("CH4")});
    m_stats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stats->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_stats->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Header, four rows of 26 px and 4 px for the frame, so the table shows all four channels
    // without scrolling.
    m_stats->setFixedHeight(m_stats->horizontalHeader()->sizeHint().height() + 4 * 26 + 4);
    // Every cell gets its item now; updateStats calls item() without testing for null.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(QStringLiteral("---"));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_stats->setItem(r, c, item);
        }
    }
    side->addWidget(m_stats);

    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("lblCounters"));
    m_counters->setWordWrap(true);
    side->addWidget(m_counters);
    // Gives the label its text before the first run, from an empty set of counters.
    onCounters({});
    m_cursor = new QLabel(this);
    m_cursor->setObjectName(QStringLiteral("lblCursor"));
    m_cursor->setWordWrap(true);
    // Room for its five lines from the start: the window keeps its size when
    // the readout first appears.
    m_cursor->setText(QStringLiteral("0\n1\n2\n3\n4"));
    m_cursor->setMinimumHeight(m_cursor->sizeHint().height() + 2);
    m_cursor->clear();
    m_cursor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->addWidget(m_cursor);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    // Measured with two lines and cleared again, as with the cursor readout, so a longer status
    // does not push the layout about.
    m_status->setText(QStringLiteral("0\n1"));
    m_status->setMinimumHeight(m_status->sizeHint().height() + 2);
    m_status->clear();
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->addWidget(m_status);
    side->addStretch(1);

    m_chart = new QChart;
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_axisX = new QDateTimeAxis(m_chart);
    m_axisX->setFormat(QStringLiteral("HH:mm:ss"));
    m_axisX->setTitleText(tr("时间"));
    // A placeholder scale, one minute from now and 0 to 100, until the first redraw with data sets
    // real ranges.
    const QDateTime now = QDateTime::currentDateTime();
    m_axisX->setRange(now, now.addSecs(60));
    m_axisY = new QValueAxis(m_chart);
    m_axisY->setRange(0, 100);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    // Zooming, panning and redraw all change the range, so the label format is chosen in one place
    // for the three of them.
    connect(m_axisX, &QDateTimeAxis::rangeChanged, this, &TrendWindow::updateTimeFormat);
    m_view = new TrendChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setMinimumSize(560, 380);
    // Once the user has moved the view, redraw leaves the ranges alone until autoRange_Click or
    // the next start sets the flag again.
    connect(m_view, &TrendChartView::viewChanged, this, [this] { m_autoRange = false; });
    connect(m_view, &TrendChartView::cursorAt, this, &TrendWindow::onCursor);

    // One curve per channel exists from the start and carries the channel's legend entry; redraw
    // adds more when a curve breaks. A series has to be in the chart before an axis can be
    // attached to it.
    for (int c = 0; c < 4; ++c) {
        auto* first = new QLineSeries(m_chart);
        first->setName(QStringLiteral("CH%1").arg(c + 1));
        first->setColor(ChannelColours[c]);
        m_chart->addSeries(first);
        first->attachAxis(m_axisX);
        first->attachAxis(m_axisY);
        m_tracks[c].series << first;
    }

    auto* top = new QHBoxLayout(this);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setFixedWidth(340);
    top->addWidget(sideWidget);
    top->addWidget(m_view, 1);
    // Opened at its natural size; on a small screen it may be narrowed to
    // keep the main window's port controls clear (showEvent).
    const QSize natural = sizeHint();
    // Lowered after sizeHint was taken with the 560 px minimum, so the window opens wide but can
    // be narrowed later.
    m_view->setMinimumWidth(400);
    resize(natural);
}

// Zero-based and ascending: with CH2 and CH4 ticked the result is {1, 3}. The same numbers index
// m_tracks.
QList<int> TrendWindow::chosenChannels() const
{
    QList<int> out;
    for (int c = 0; c < 4; ++c) {
        if (m_ch[c]->isChecked())
            out << c;
    }
    return out;
}

sampling::Quantity TrendWindow::chosenQuantity() const
{
    return m_quantity->currentIndex() == 1 ? sampling::Quantity::Converter
                                           : sampling::Quantity::Temperature;
}

// Tells the user the least interval for the chosen channels, quantity, baud rate and bits per
// byte, with the same calculation start_Click uses, so note and run agree.
void TrendWindow::updateIntervalNote()
{
    if (!m_intervalNote)
        return;
    const int n = int(chosenChannels().size());
    cComm* comm = m_main ? m_main->comm() : nullptr;
    const qint32 baud = m_main ? m_main->portBaud() : 0;
    // Without a rate or a channel there is no least interval to compute, and the note is emptied.
    if (!comm || baud <= 0 || n == 0) {
        m_intervalNote->clear();
        return;
    }
    const auto least = sampling::Sampler::leastInterval(
        n, chosenQuantity(), baud, sampling::Sampler::bitsPerByte(comm->modeWord()));
    QString text =
        tr("线路允许的最小间隔: %1 ms（%2 个通道，%3 波特）").arg(least.count()).arg(n).arg(baud);
    // Mirrors the std::max in start_Click: with a least interval of 80 ms and 50 ms set, the note
    // announces 80 ms and the run uses 80 ms.
    if (m_interval->value() < least.count())
        text += tr("\n所设间隔小于最小间隔，按 %1 ms 采样。").arg(least.count());
    m_intervalNote->setText(text);
}

QString TrendWindow::intervalNote() const
{
    return m_intervalNote->text();
}

// Derives every enabled state afresh from the sampler and the port, so it can be called after any
// change of either. The settings are locked during a run because start_Click reads them once into
// the plan; a later change would show something the run does not do.
void TrendWindow::updateControls()
{
    const bool running = m_sampler->isRunning();
    const bool open = m_main && m_main->comm() && m_main->comm()->PortOpen();
    m_start->setEnabled(!running && open);
    m_stop->setEnabled(running);
    for (QCheckBox* box : m_ch)
        box->setEnabled(!running);
    m_quantity->setEnabled(!running);
    m_station->setEnabled(!running);
    m_interval->setEnabled(!running);
    m_logOn->setEnabled(!running);
    m_pickLog->setEnabled(!running);
}

// The text is more than display: onStopped tests its beginning to see whether the cause of a stop
// is already named.
void TrendWindow::setStatus(const QString& text)
{
    m_status->setText(text);
}

QString TrendWindow::statusText() const
{
    return m_status->text();
}

// Choosing a file also switches logging on; cancelling leaves both the old path and the box as
// they were.
void TrendWindow::pickLog_Click()
{
    const QString path = askLogPath ? askLogPath() : QString();
    if (path.isEmpty())
        return;
    m_logPath->setText(path);
    m_logOn->setChecked(true);
}

// Runs in a fixed order: checks, plan, log, clearing of the last run, lease, sampler. Checks that
// fail return before anything is touched; a later failure closes the log and, if it was taken,
// gives back the line, but the last run's points are gone by then.
void TrendWindow::start_Click()
{
    if (!m_main || m_sampler->isRunning())
        return;
    cComm* comm = m_main->comm();
    if (!comm || !comm->PortOpen()) {
        setStatus(tr("串口未打开"));
        return;
    }
    // One user of the line at a time: a configuration job or bus survey that
    // holds the request cycle, or a detection scan, must end first.
    if (m_main->cycleLent() || m_main->detecting()) {
        setStatus(tr("串口正被其他任务使用，请等它结束后再开始"));
        return;
    }
    const QList<int> channels = chosenChannels();
    if (channels.isEmpty()) {
        setStatus(tr("请至少选择一个通道"));
        return;
    }
    const qint32 baud = m_main->portBaud();
    sampling::Plan plan;
    plan.station = quint8(m_station->value());
    plan.channels = channels;
    plan.quantity = chosenQuantity();
    // A signal channel's temperature register holds a value without a unit:
    // the types tell which channels have degrees.
    plan.readTypes = true;
    // Kept beyond this call because axisTitle needs it to name an axis without a unit.
    m_countsTrend = plan.quantity == sampling::Quantity::Converter;
    const auto least =
        sampling::Sampler::leastInterval(int(channels.size()), plan.quantity, baud,
                                         sampling::Sampler::bitsPerByte(comm->modeWord()));
    // An interval shorter than the requests take on the line cannot be kept, so the larger of the
    // two values goes into the plan.
    plan.interval = std::max(std::chrono::milliseconds(m_interval->value()), least);

    QString logNote;
    // No trouble with the log prevents the run. The note is held back and shown as the status at
    // the end, where it takes the place of the plain sampling text.
    if (m_logOn->isChecked()) {
        QString error;
        if (m_logPath->text().isEmpty()) {
            logNote = tr("未选择记录文件，本次不记录。");
        } else if (!m_log->open(m_logPath->text(), &error)) {
            // Sampling goes on without the log; the user is told why.
            logNote = error + tr("。本次不记录，采样照常进行。");
            m_main->showMessage(tr("趋势记录"), logNote, QMessageBox::Warning);
        } else if (m_log->appended()) {
            // An earlier run's rows are kept, never replaced unseen.
            logNote = tr("采样中；记录追加到已有文件 %1（原有 %2 行保留，新记录从 resumed 行开始）")
                          .arg(m_logPath->text())
                          .arg(m_log->keptRows());
        }
    }

    // Minimum and maximum need no reset: with hasLast false, onSample takes the first value for
    // both.
    for (Track& t : m_tracks) {
        t.points.clear();
        t.hasLast = false;
        t.count = 0;
        t.sum = 0;
        t.unit.clear();
        // The new run's units choose their axes afresh.
        if (t.axis && t.axis != m_axisY) {
            // Curves go back to m_axisY before the loop below deletes the unit axes, so that
            // neither a series nor t.axis refers to a deleted axis.
            for (QLineSeries* series : std::as_const(t.series)) {
                series->detachAxis(t.axis);
                series->attachAxis(m_axisY);
            }
        }
        t.axis = nullptr;
    }
    for (QValueAxis* axis : std::as_const(m_unitAxes)) {
        if (axis != m_axisY) {
            // removeAxis hands ownership back to the caller, hence the delete. m_axisY is spared
            // because it is the empty chart's scale and serves the first unit of the next run.
            m_chart->removeAxis(axis);
            delete axis;
        }
    }
    // An empty map makes axisFor give m_axisY to the first unit drawn.
    m_unitAxes.clear();
    for (int c = 0; c < 4; ++c)
        updateStats(c);
    // A zoom left over from the last run would otherwise hide the new samples.
    m_autoRange = true;
    // The trend takes over the line: what awaits a reply ends, and the port
    // stays the user's to close (the trend stops first).
    ConsoleHost::Lend lend;
    lend.what = tr("趋势记录中…");
    lend.holder = holderName();
    lend.endWaiting = true;
    lend.portControlsFree = true;
    lend.mayWrite = false;
    lend.after = tr("趋势记录已停止");
    // The log is open by now, so it has to be closed when the line is refused.
    if (!m_lease->acquire(lend)) {
        m_log->close();
        setStatus(tr("串口正被其他任务使用，请等它结束后再开始"));
        updateControls();
        return;
    }
    QString error;
    // Log and lease are both given back; a lease kept here would leave the main window without its
    // request cycle though no trend is running.
    if (!m_sampler->start(plan, baud, &error)) {
        m_log->close();
        m_lease->release();
        setStatus(error);
        updateControls();
        return;
    }
    setStatus(logNote.isEmpty() ? tr("采样中") : logNote);
}

// Just asks the sampler; the tidying up is done in onStopped, which serves every other kind of
// stop as well.
void TrendWindow::stop_Click()
{
    m_sampler->stop();
}

void TrendWindow::onStarted()
{
    // Samples set m_dirty and this timer paints, so several samples between two ticks cost one
    // redraw. While the chart is paused the flag stays set, and pause_Toggled catches up.
    m_redraw->startEvery(std::chrono::milliseconds(RedrawMs), [this] {
        if (m_dirty && !m_pause->isChecked())
            redraw();
    });
    updateControls();
}

// The common end of a run, whether the user stopped it or the sampler gave up with a reason.
void TrendWindow::onStopped(const QString& reason)
{
    m_redraw->stop();
    m_log->close();
    // A reply to the abandoned request must not be taken for the main
    // window's next one: the cycle goes back once the line is quiet.
    m_lease->releaseWhenQuiet(m_sampler->lineBusyFor());
    // A last redraw, even when the chart is paused, shows the samples that came after the last
    // tick.
    redraw();
    updateControls();
    // A given reason goes into the status. Without one, a text that already names a cause, such as
    // the closed port, is kept, and anything else becomes the plain stopped text.
    if (!reason.isEmpty())
        setStatus(tr("趋势已停止：") + reason);
    else if (!statusText().startsWith(tr("趋势已停止")))
        setStatus(tr("已停止"));
    // Emitted last, when the log is closed and the controls are up to date, so listeners find the
    // window settled.
    emit samplingStopped(reason);
}

void TrendWindow::onSample(const sampling::Sample& sample)
{
    // Logged first: the file has every sample, the chart only the latest.
    m_log->write(sample);
    Track& t = m_tracks[sample.channel];
    // Milliseconds since the epoch are what QDateTimeAxis plots, and a double holds them exactly.
    const double x = double(sample.time.toMSecsSinceEpoch());
    // A failure after a reading is stored as one NaN point, and further failures in a row add
    // nothing: 20, failed, failed, 21 is kept as 20, NaN, 21. Failures before the first reading
    // leave no point.
    if (sample.ok()) {
        t.points.push_back(QPointF(x, sample.value));
        t.last = sample.value;
        if (!t.hasLast || sample.value < t.min)
            t.min = sample.value;
        if (!t.hasLast || sample.value > t.max)
            t.max = sample.value;
        // Set after both comparisons, which rely on the old value to recognise the first sample.
        t.hasLast = true;
        // Sum and count give the average without keeping all samples: 20, 25 and 18 make 63 / 3 =
        // 21.
        t.sum += sample.value;
        ++t.count;
        // The latest unit stands for the whole track, in the table as well as for the choice of
        // axis.
        t.unit = QString::fromUtf8(device::unitSymbol(sample.unit));
    } else if (!t.points.empty() && !std::isnan(t.points.back().y())) {
        // No reading here: the curve breaks rather than joining across the failure.
        t.points.push_back(QPointF(x, std::numeric_limits<double>::quiet_NaN()));
    }
    // Drops the oldest points, so memory stays bounded on long runs. The statistics are not
    // reduced with them and go on covering the whole run.
    while (t.points.size() > size_t(MaxPoints))
        t.points.pop_front();
    updateStats(sample.channel);
    m_dirty = true;
}

void TrendWindow::updateStats(int channel)
{
    const Track& t = m_tracks[channel];
    // Three dashes until the first reading. trimmed removes the blank that would trail a value
    // without a unit.
    const auto text = [&t](double v) {
        return t.hasLast ? (QString::number(v, 'f', 2) + QLatin1Char(' ') + t.unit).trimmed()
                         : QStringLiteral("---");
    };
    m_stats->item(channel, 0)->setText(text(t.last));
    m_stats->item(channel, 1)->setText(text(t.min));
    m_stats->item(channel, 2)->setText(text(t.max));
    // The test of the count avoids a division by zero before the first reading.
    m_stats->item(channel, 3)->setText(text(t.count ? t.sum / double(t.count) : 0));
}

// Receives the totals, not increments, so the label is simply written anew.
void TrendWindow::onCounters(const sampling::Counters& c)
{
    m_counters->setText(tr("请求 %1  成功 %2  无应答 %3\nCRC 错误 %4  异常应答 %5  应答不符 %6")
                            .arg(c.requests)
                            .arg(c.good)
                            .arg(c.noReply)
                            .arg(c.crcErrors)
                            .arg(c.exceptions)
                            .arg(c.mismatched));
}

// Does not touch the sampler: the chart and the statistics go on without the file.
void TrendWindow::onLogFailed(const QString& reason)
{
    const QString text = reason + tr("。记录已停止，采样继续。");
    setStatus(text);
    if (m_main)
        m_main->showMessage(tr("趋势记录"), text, QMessageBox::Warning);
}

// Returns the axis of a unit and makes it on first use. The first unit gets m_axisY on the left,
// the second (one in the map, 1 % 2) a new axis on the right, the third one on the left again. An
// empty unit is a key like any other.
QValueAxis* TrendWindow::axisFor(const QString& unit)
{
    if (QValueAxis* axis = m_unitAxes.value(unit))
        return axis;
    QValueAxis* axis = m_axisY;
    if (!m_unitAxes.isEmpty()) {
        axis = new QValueAxis(m_chart);
        // Further units alternate right and left of the plot.
        m_chart->addAxis(axis, m_unitAxes.size() % 2 ? Qt::AlignRight : Qt::AlignLeft);
    }
    m_unitAxes.insert(unit, axis);
    return axis;
}

QString TrendWindow::axisTitle(const QString& unit) const
{
    if (!unit.isEmpty())
        return unit;
    // Without a unit: a thermometer's converter counts, or the value a signal
    // channel's range limits scale it to.
    return m_countsTrend ? tr("计数（无单位）") : tr("量程值（无单位）");
}

void TrendWindow::updateTimeFormat()
{
    // With 4 ticks there are 3 gaps: a span of 2 s gives 666 ms per gap and shows milliseconds, 3
    // s gives 1000 ms and shows whole seconds. The lower bound of one gap prevents a division by
    // zero.
    const qint64 span = m_axisX->max().toMSecsSinceEpoch() - m_axisX->min().toMSecsSinceEpoch();
    const int gaps = std::max(1, m_axisX->tickCount() - 1);
    // Ticks closer than a second apart would read the same at whole seconds.
    const QString format =
        span / gaps < 1000 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
    if (m_axisX->format() != format)
        m_axisX->setFormat(format);
}

// Rebuilds the curves from the stored points. A line series joins neighbouring points, so each
// track is cut at its NaN points and every piece goes into a series of its own: 20, NaN, 21, 22
// becomes {20} and {21, 22}. Then the axes are titled and, unless the user has moved the view,
// fitted to the data.
void TrendWindow::redraw()
{
    m_dirty = false;
    // The limits start reversed, so a minimum above the maximum means that no point was seen; the
    // tests further down rest on this, for x and for y.
    double xMin = std::numeric_limits<double>::max(), xMax = -xMin;
    // The value range of each unit's axis.
    QHash<QString, std::pair<double, double>> ranges;
    for (int c = 0; c < 4; ++c) {
        Track& t = m_tracks[c];
        QList<QList<QPointF>> pieces{{}};
        double yMin = std::numeric_limits<double>::max(), yMax = -yMin;
        for (const QPointF& p : t.points) {
            if (std::isnan(p.y())) {
                if (!pieces.last().isEmpty())
                    pieces.append(QList<QPointF>{});
                continue;
            }
            pieces.last().append(p);
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
        // A track that ends in a failure leaves an empty last piece. The first piece stays even
        // when empty, so there is at least one.
        if (pieces.size() > 1 && pieces.last().isEmpty())
            pieces.removeLast();
        if (yMin <= yMax) {
            // The curve goes on the axis of its unit.
            QValueAxis* axis = axisFor(t.unit);
            // Happens when a unit first appears or changes. A null t.axis stands for m_axisY,
            // where buildUi and start_Click put the curves.
            if (t.axis != axis) {
                for (QLineSeries* s : std::as_const(t.series)) {
                    if (t.axis)
                        s->detachAxis(t.axis);
                    else
                        s->detachAxis(m_axisY);
                    s->attachAxis(axis);
                }
                t.axis = axis;
            }
            // Channels with the same unit share an axis, so its range has to cover the lowest and
            // the highest value of them all.
            auto it = ranges.find(t.unit);
            if (it == ranges.end())
                ranges.insert(t.unit, {yMin, yMax});
            else
                *it = {std::min(it->first, yMin), std::max(it->second, yMax)};
        }
        // Series are added as needed and kept for later redraws; the loop below empties those
        // without a piece. The legend markers of added ones are hidden because the channel's first
        // series already stands for it.
        while (t.series.size() < pieces.size()) {
            auto* s = new QLineSeries(m_chart);
            s->setColor(ChannelColours[c]);
            m_chart->addSeries(s);
            s->attachAxis(m_axisX);
            s->attachAxis(t.axis ? t.axis : m_axisY);
            for (QLegendMarker* marker : m_chart->legend()->markers(s))
                marker->setVisible(false);
            t.series << s;
        }
        for (int i = 0; i < t.series.size(); ++i)
            t.series[i]->replace(i < pieces.size() ? pieces[i] : QList<QPointF>{});
    }
    for (auto it = m_unitAxes.cbegin(); it != m_unitAxes.cend(); ++it) {
        QValueAxis* axis = it.value();
        // An axis whose unit has no curve at present loses its title and, unless it is m_axisY, is
        // hidden.
        const bool used = ranges.contains(it.key());
        axis->setTitleText(used ? axisTitle(it.key()) : QString());
        // The first axis stays as the empty chart's scale.
        axis->setVisible(used || axis == m_axisY);
    }
    // Curves are up to date by now; just the ranges stay as they are when the user has chosen a
    // view or there is no point.
    if (!m_autoRange || xMin > xMax)
        return;
    // A single sample would give a time range of no width, so at least one second is shown.
    if (xMax - xMin < 1000)
        xMax = xMin + 1000;
    // Setting ranges from code does not emit viewChanged, which comes from the view's input
    // handlers, so m_autoRange stays on.
    m_axisX->setRange(QDateTime::fromMSecsSinceEpoch(qint64(xMin)),
                      QDateTime::fromMSecsSinceEpoch(qint64(xMax)));
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        const auto [yMin, yMax] = it.value();
        const double span = yMax - yMin;
        // Five percent of the span above and below: 20 to 30 is shown as 19.5 to 30.5. A flat
        // curve has no span and takes five percent of its value, at least 0.5: a constant 100
        // gives 95 to 105, a constant 0 gives -0.5 to 0.5.
        const double margin = span > 0 ? span * 0.05 : std::max(std::abs(yMax) * 0.05, 0.5);
        m_unitAxes.value(it.key())->setRange(yMin - margin, yMax + margin);
    }
}

// Counts readings in the stored track, leaving out the NaN points that mark breaks; samples not
// yet drawn are included.
int TrendWindow::pointCount(int channel) const
{
    const auto& pts = m_tracks[channel].points;
    return int(
        std::count_if(pts.begin(), pts.end(), [](const QPointF& p) { return !std::isnan(p.y()); }));
}

// Counts the pieces drawn, not stored, so the number is that of the last redraw.
int TrendWindow::segmentCount(int channel) const
{
    int n = 0;
    for (const QLineSeries* s : m_tracks[channel].series) {
        if (s->count() > 0)
            ++n;
    }
    return n;
}

// Pausing holds back the drawing alone; samples go on to the log, the tracks and the statistics.
// On resuming, what has gathered is drawn at once, also when no timer runs any more.
void TrendWindow::pause_Toggled(bool paused)
{
    m_pause->setText(paused ? tr("继续图表") : tr("暂停图表"));
    if (!paused && m_dirty)
        redraw();
}

void TrendWindow::autoRange_Click()
{
    // The flag has to be set before redraw, which would otherwise leave the ranges alone. The
    // ranges redraw sets come after the zoom reset and so have the last word.
    m_autoRange = true;
    m_chart->zoomReset();
    redraw();
}

void TrendWindow::onCursor(const QPointF& value)
{
    // The value under the mouse is read on the axis of the first curve: its unit.
    QString yUnit;
    if (!m_chart->series().isEmpty()) {
        // The map leads from unit to axis, so the unit is found by comparing pointers. Before the
        // first curve is drawn the map is empty and the value is shown without a unit.
        for (QAbstractAxis* axis : m_chart->series().first()->attachedAxes()) {
            for (auto it = m_unitAxes.cbegin(); it != m_unitAxes.cend(); ++it) {
                if (axis->orientation() == Qt::Vertical && it.value() == axis)
                    yUnit = it.key();
            }
        }
    }
    QString text =
        tr("光标: %1  %2")
            .arg(QDateTime::fromMSecsSinceEpoch(qint64(value.x()))
                     .toString(QStringLiteral("HH:mm:ss.zzz")))
            .arg((QString::number(value.y(), 'f', 2) + QLatin1Char(' ') + yUnit).trimmed());
    for (int c = 0; c < 4; ++c) {
        const auto& pts = m_tracks[c].points;
        // Finds the stored point nearest in time; the binary search relies on points being in
        // order of time. With points at 1000 and 2000 and the mouse at 1300 it lands on 2000, and
        // the comparison below steps back to 1000, as 300 is less than 700.
        auto it = std::lower_bound(pts.begin(), pts.end(), value.x(),
                                   [](const QPointF& p, double x) { return p.x() < x; });
        // To the right of the last point the last one is taken. After this step an iterator at the
        // end means an empty track, and that channel gets no line.
        if (it == pts.end() && it != pts.begin())
            --it;
        if (it == pts.end())
            continue;
        if (it != pts.begin() &&
            std::abs(std::prev(it)->x() - value.x()) < std::abs(it->x() - value.x()))
            --it;
        text +=
            QStringLiteral("\nCH%1: %2")
                .arg(c + 1)
                .arg(std::isnan(it->y())
                         ? tr("无数据")
                         : (QString::number(it->y(), 'f', 2) + QLatin1Char(' ') + m_tracks[c].unit)
                               .trimmed());
    }
    m_cursor->setText(text);
}

QPoint TrendWindow::besidePosition(const QRect& main, const QSize& size, const QRect& area)
{
    return placement::besidePosition(main, size, area);
}

void TrendWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // As many time ticks as their labels have room for ("06:04:59.346").
    const int ticks = std::clamp((m_view->width() - 100) / 105 + 1, 2, 5);
    // A view 560 px wide gets 460 / 105 + 1 = 5 ticks, one of 400 px gets 3. A new count alters
    // the gap between ticks without a change of range, so the format has to be checked here too.
    if (m_axisX->tickCount() != ticks) {
        m_axisX->setTickCount(ticks);
        updateTimeFormat();
    }
}

QRect TrendWindow::besideGeometry(const QRect& main, const QSize& size, const QRect& area,
                                  int clearUntil, int minimumWidth)
{
    return placement::besideGeometry(main, size, area, clearUntil, minimumWidth);
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window is placed beside the main window the first time it is shown; afterwards it stays
    // where the user has put it.
    if (m_placed || !m_main)
        return;
    m_placed = true;
    placement::placeBeside(this, m_main);
}

// Saves the view as it stands on the screen, with its present zoom and size, as PNG whatever the
// extension of the path. False means that the file could not be written.
bool TrendWindow::saveChart(const QString& path)
{
    return m_view->grab().save(path, "PNG");
}

void TrendWindow::savePng_Click()
{
    const QString path = askPngPath ? askPngPath() : QString();
    if (path.isEmpty())
        return;
    if (!saveChart(path) && m_main)
        m_main->showMessage(tr("趋势记录"), tr("无法写入文件 %1").arg(path), QMessageBox::Warning);
}

void TrendWindow::closeEvent(QCloseEvent* event)
{
    // The window is hidden and not destroyed, so without this the sampler would go on and hold the
    // line unseen.
    m_sampler->stop();
    QWidget::closeEvent(event);
}

#include "trendwindow.moc"
