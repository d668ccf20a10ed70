// Tools → 总线扫描…: which stations answer on the line of the open port. For
// each station of a range the window reads the module's ID; a station that
// answers with a right CRC (an exception reply too) is present, and once the
// range is asked its four input types are read; bytes that make no reply are
// asked again and, garbled again, listed as collision or noise, not dropped
// (the survey library's rules, which the client's survey follows too). The
// window borrows the main window's request cycle while it runs (the main
// window's request buttons wait); a double click on a station puts it into
// Slaveaddr.
#pragma once

#include "replyframer.h"
#include "survey.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>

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
    static constexpr std::chrono::milliseconds Ceiling = survey::FirstWait;
    /// The wait for an answer's first byte the next station gets.
    std::chrono::nanoseconds currentWait() const;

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
    /// Sends the survey's next request, or ends.
    void askNext();
    /// The reply (or none) to the request sent last.
    void replied(const QByteArray& reply);
    /// The list as the survey has it now.
    void showRows();
    void end(const QString& text);
    void row_DoubleClicked(int row);

    ConsoleHost* m_window;
    CycleLease* m_lease;
    std::unique_ptr<survey::Survey> m_survey;
    /// The survey's times are from here on the lease's clock.
    modbus::Clock::time_point m_epoch; ///< on the link's clock
    int m_found = 0;
    int m_noise = 0;
    bool m_stopAsked = false;

    QSpinBox* m_from;
    QSpinBox* m_to;
    QPushButton* m_start;
    QPushButton* m_stopButton;
    QProgressBar* m_progress;
    QTableWidget* m_table;
    QLabel* m_status;
};
