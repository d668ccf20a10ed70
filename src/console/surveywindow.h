// Tools → 总线扫描…: which stations answer on the line of the open port. For
// each station of a range the window reads the module's ID; a station that
// answers with a right CRC (an exception reply too) is present, and its four
// input types are read; bytes with a bad CRC or that make no reply are listed
// as collision or noise, not dropped. The window borrows the main window's
// request cycle while it runs (the main window's request buttons wait); a
// double click on a station puts it into Slaveaddr.
#pragma once

#include "request.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <optional>
#include <utility>

class CycleLease;
class ConsoleHost;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class SurveyWindow : public QWidget
{
    Q_OBJECT
public:
    /// Opens the window (or raises the one open) beside `window`.
    static SurveyWindow* open(ConsoleHost* window);
    /// Said when a survey finds more than one module: a write to station 0
    /// reaches every one of them.
    static QString severalModulesNote();

    explicit SurveyWindow(ConsoleHost* window);
    ~SurveyWindow() override;

    /// Before the first answer each station waits this long for an answer's
    /// first byte; it is also the ceiling of the adaptive wait, and the wait
    /// of the last station of the range and of the input types' reads.
    static constexpr std::chrono::milliseconds Ceiling{100};
    /// The least adapted wait at `baud` with `charTime` a character: a module
    /// that waits the inter-frame silence before it answers, its first
    /// character, and a USB adapter's 1 ms.
    static std::chrono::nanoseconds floor(qint32 baud, std::chrono::nanoseconds charTime);
    /// The wait for an answer's first byte the next station gets.
    std::chrono::nanoseconds currentWait() const { return m_wait; }

    /// Starts a survey of the stations in the range boxes; false (and the
    /// reason in status()) when the port is closed or busy.
    bool start();
    void stop();
    bool running() const;

    /// Each row of the list as "station|ID|input types|note".
    QStringList rows() const;
    QString status() const;

    QSpinBox* fromBox() const { return m_from; }
    QSpinBox* toBox() const { return m_to; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stopButton; }
    QProgressBar* progress() const { return m_progress; }
    QTableWidget* table() const { return m_table; }

signals:
    /// The survey has ended (range done, stopped, or the port lost).
    void finished();

private:
    void askNext();
    void askTypes();
    /// An answer started `start` after its request: the wait grows to cover it.
    void measured(std::chrono::nanoseconds start);
    void idReply(const QByteArray& reply);
    void typeReply(const QByteArray& reply);
    /// A row for `station` is in the list, or will be (a late answer).
    bool listed(int station) const;
    void addRow(int station, const QString& id, const QString& types, const QString& note);
    void end(const QString& text);
    void row_DoubleClicked(int row);

    ConsoleHost* m_window;
    CycleLease* m_lease;
    int m_station = 0; ///< the next station of the range
    int m_asking = 0;  ///< the station whose ID or input types are asked
    bool m_inRange = false;
    std::chrono::nanoseconds m_wait{Ceiling};
    std::chrono::nanoseconds m_slowest{0};
    /// When each station's request ended, to time a late answer.
    QHash<int, std::chrono::steady_clock::time_point> m_askedAt;
    /// Stations whose answer came late, with the ID it carried: their input
    /// types are read after the range.
    QList<std::pair<int, QString>> m_again;
    int m_last = 0;
    int m_found = 0;
    int m_noise = 0;
    int m_channel = -1; ///< the channel whose input type is asked, -1 while the ID is
    QString m_id;
    QStringList m_types;
    bool m_stopAsked = false;

    QSpinBox* m_from;
    QSpinBox* m_to;
    QPushButton* m_start;
    QPushButton* m_stopButton;
    QProgressBar* m_progress;
    QTableWidget* m_table;
    QLabel* m_status;
};
