// A longer job's hold on the window's request cycle: while a job (reading or
// writing a whole configuration, a survey of the bus) holds it, the window's
// own request buttons, the detection and the port controls wait; the job
// writes one request at a time through the window's serial port object, each
// frame and each reply in the traffic monitor as for a button, and gets each
// reply (or none, after the reply's wait) back.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class frmMain;

class CycleLease : public QObject
{
    Q_OBJECT
public:
    explicit CycleLease(frmMain* window, QObject* parent = nullptr);
    ~CycleLease() override;

    /// Takes the window's request cycle, the status bar showing `what`.
    /// False, and nothing taken, when the port is closed, a request awaits its
    /// reply, a detection scan runs or another job holds the cycle.
    bool acquire(const QString& what);
    /// Gives the cycle back (harmless when not held).
    void release();
    bool held() const { return m_held; }

    /// Writes `frame` (with its CRC) and logs it. replied() follows with the
    /// bytes of the reply, or empty bytes when none came within `wait` (the
    /// window's reply wait for the frame at the port's rate when zero).
    void send(const QByteArray& frame, std::chrono::milliseconds wait = {});
    bool busy() const { return m_waiting; }
    /// Time from the last frame's write to its reply (or to giving up).
    qint64 lastMs() const { return m_lastMs; }

signals:
    /// The reply to the frame sent last; empty when none came.
    void replied(const QByteArray& reply);
    /// The port was lost or closed while the cycle was held; the lease has
    /// been given back.
    void portLost();

private:
    void comm_OnComm();
    void wait_Timeout();

    QPointer<frmMain> m_window;
    QTimer m_wait;
    QElapsedTimer m_clock;
    QByteArray m_frame;
    bool m_held = false;
    bool m_waiting = false;
    qint64 m_lastMs = 0;
};
