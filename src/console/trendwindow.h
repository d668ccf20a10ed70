// The trend window: samples chosen channels of the module while it runs,
// draws them as a live chart, keeps per-channel figures and counters, and
// logs every sample to a CSV file. While it samples it has the main window's
// request cycle: the main window's request buttons wait until it stops.
#pragma once

#include "csvlog.h"
#include "sampler.h"
#include "timebase.h"

#include <QDateTime>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class CycleLease;
class QLineSeries;
class QChart;
class QDateTimeAxis;
class QValueAxis;
class TrendChartView;
class ConsoleHost;

class TrendWindow : public QWidget
{
    Q_OBJECT
public:
    /// Points the chart keeps per channel; the oldest go first. The log keeps every sample.
    static constexpr int MaxPoints = 3600;
    /// The trend's transactions the communication log keeps (its oldest go
    /// first beyond them): as many as the chart's points a channel.
    static constexpr int LogShare = MaxPoints;
    /// Who holds the line while the trend runs: the source of its
    /// transactions in the communication log.
    static QString holderName();
    /// How often the chart is redrawn while samples come in.
    static constexpr int RedrawMs = 200;

    /// A window of its own over `main`, whose serial port object it samples.
    explicit TrendWindow(ConsoleHost* main);
    ~TrendWindow() override;

    sampling::Sampler* sampler() const { return m_sampler; }
    sampling::CsvLog* log() const { return m_log; }
    bool isSampling() const { return m_sampler->isRunning(); }

    /// Points the chart holds for `channel` (0..3), gaps not counted, and the
    /// pieces its curve falls into (a failed sample starts a new piece).
    int pointCount(int channel) const;
    int segmentCount(int channel) const;
    /// The status line: why sampling stopped, a logging failure, the least interval.
    QString statusText() const;
    /// The text of the least-interval note.
    QString intervalNote() const;
    /// Redraws the chart now (it is otherwise redrawn every RedrawMs).
    void redraw();
    /// Saves the chart as a PNG picture; false when it can't be written.
    bool saveChart(const QString& path);

    /// Where a window of `size` (its frame included) opens beside the main
    /// window's frame `main` on the screen's `area`: to its right, else to its
    /// left, where the whole window fits; else at the area's right edge, so that
    /// the main window's left column (its port controls) stays as visible as
    /// the screen allows; never above or left of the area.
    static QPoint besidePosition(const QRect& main, const QSize& size, const QRect& area);
    /// The same keeping the main window's port controls clear: where the
    /// window fits beside the main window neither right nor left, it opens at
    /// the area's right edge, narrowed (down to `minimumWidth`) so that it
    /// begins right of the screen x `clearUntil` (the port controls' right
    /// edge); its place and size, frame included.
    static QRect besideGeometry(const QRect& main, const QSize& size, const QRect& area,
                                int clearUntil, int minimumWidth);

    /// Ask for the log file and for the picture's file ("" when cancelled). Tests replace them.
    std::function<QString()> askLogPath;
    std::function<QString()> askPngPath;

signals:
    /// Sampling has stopped; `reason` is empty when the user stopped it.
    void samplingStopped(const QString& reason);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Track {
        std::deque<QPointF> points; ///< x: ms since the epoch; y NaN: a gap
        QList<QLineSeries*> series; ///< one per piece of the curve
        bool hasLast = false;
        double last = 0, min = 0, max = 0, sum = 0;
        qint64 count = 0;
        QString unit;               ///< the unit's symbol, "" for a value without one
        QValueAxis* axis = nullptr; ///< the value axis of its unit
    };
    /// The value axis of `unit` ("" for none), made when first needed: one
    /// axis per unit, so that values of different units never share a scale.
    QValueAxis* axisFor(const QString& unit);
    /// The title of the value axis of `unit`.
    QString axisTitle(const QString& unit) const;
    /// Time labels precise enough that no two ticks of the axis read alike.
    void updateTimeFormat();

    void buildUi();
    void start_Click();
    void stop_Click();
    void pickLog_Click();
    void savePng_Click();
    void pause_Toggled(bool paused);
    void autoRange_Click();
    void onStarted();
    void onStopped(const QString& reason);
    void onSample(const sampling::Sample& sample);
    void onCounters(const sampling::Counters& counters);
    void onLogFailed(const QString& reason);
    void onCursor(const QPointF& value);
    void updateIntervalNote();
    void updateControls();
    void updateStats(int channel);
    QList<int> chosenChannels() const;
    sampling::Quantity chosenQuantity() const;
    void setStatus(const QString& text);

    QPointer<ConsoleHost> m_main;
    sampling::Sampler* m_sampler = nullptr;
    sampling::CsvLog* m_log = nullptr;
    bool m_placed = false; ///< opened beside the main window once
    bool m_dirty = false;
    bool m_autoRange = true;
    Track m_tracks[4];

    QCheckBox* m_ch[4] = {};
    QComboBox* m_quantity = nullptr;
    QSpinBox* m_station = nullptr;
    QSpinBox* m_interval = nullptr;
    QLabel* m_intervalNote = nullptr;
    QCheckBox* m_logOn = nullptr;
    QLineEdit* m_logPath = nullptr;
    QPushButton* m_pickLog = nullptr;
    QCheckBox* m_monitor = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_autoRangeButton = nullptr;
    QPushButton* m_savePng = nullptr;
    QTableWidget* m_stats = nullptr;
    QLabel* m_counters = nullptr;
    QLabel* m_cursor = nullptr;
    QLabel* m_status = nullptr;
    TrendChartView* m_view = nullptr;
    QChart* m_chart = nullptr;
    QDateTimeAxis* m_axisX = nullptr;
    QValueAxis* m_axisY = nullptr;
    QHash<QString, QValueAxis*> m_unitAxes;    ///< by unit symbol; m_axisY is the first
    bool m_countsTrend = false;                ///< the running trend samples converter values
    std::shared_ptr<linking::Timebase> m_time; ///< the link's; outlives m_redraw
    std::unique_ptr<linking::Timebase::Timer> m_redraw;
    CycleLease* m_lease = nullptr; ///< the trend's hold on the request cycle
};
