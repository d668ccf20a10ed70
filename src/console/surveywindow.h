// Tools → 总线扫描…: which stations answer on the line of the open port. For
// each station of a range the window reads the module's ID; a station that
// answers with a right CRC (an exception reply too) is present, and its four
// input types are read; bytes with a bad CRC or that make no reply are listed
// as collision or noise, not dropped. The window borrows the main window's
// request cycle while it runs (the main window's request buttons wait); a
// double click on a station puts it into Slaveaddr.
#pragma once

#include "request.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class CycleLease;
class frmMain;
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
    static SurveyWindow* open(frmMain* window);

    explicit SurveyWindow(frmMain* window);
    ~SurveyWindow() override;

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
    void idReply(const QByteArray& reply);
    void typeReply(const QByteArray& reply);
    void addRow(int station, const QString& id, const QString& types, const QString& note);
    void end(const QString& text);
    void row_DoubleClicked(int row);

    frmMain* m_window;
    CycleLease* m_lease;
    int m_station = 0;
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
