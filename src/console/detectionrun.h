// The main window's part of a detection scan: the click of the detection
// button, the monitor lines of every attempt and answer, and the selection of
// the answering port and rate in the port controls.
#pragma once

#include "cautocomm.h"
#include "link.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class cComm;
class QComboBox;
class QLineEdit;
class QPushButton;

/// The window's controls that a scan reads or changes.
struct DetectionWidgets {
    QComboBox* ComboPort = nullptr;  ///< port list, entries "COM<n>"
    QComboBox* Combt = nullptr;      ///< PC baud-rate list, entries are rates
    QComboBox* bt = nullptr;         ///< module baud-rate list
    QLineEdit* fhGPRSaddr = nullptr; ///< station address field
    QPushButton* Command1 = nullptr; ///< the detection button
};

class DetectionRun : public QObject
{
    Q_OBJECT
public:
    /// Writes a text and a line break to the traffic monitor.
    using AppendMonitorFn = std::function<void(const QString&)>;
    /// Sets the window's pending request code.
    using SetPendingCmdFn = std::function<void(qint32)>;

    /// The pending request code while a scan runs: the window leaves the
    /// serial object's OnComm to the engine.
    static constexpr qint32 DetectPendingCmd = -1;
    /// The engine's probe, under the name the command-line client reads.
    static inline const QString& ProbeText = cAutoComm::ProbeText;

    /// `oComm` is the window's serial port object; it and the widgets belong
    /// to the window and must outlive this object.
    DetectionRun(cComm* oComm, DetectionWidgets widgets, AppendMonitorFn appendMonitor,
                 SetPendingCmdFn setPendingCmd, QObject* parent = nullptr);
    ~DetectionRun() override;

    /// The engine of the scan that runs, or nullptr between scans.
    cAutoComm* oAC() const { return m_oAC; }
    bool isRunning() const { return m_oAC != nullptr; }

    /// The monitor's note for a port that is tried once only (a network
    /// port: its gateway holds the rate); "" for a port scanned at every rate.
    void setOneAttemptNote(std::function<QString(qint32 port)> note)
    {
        m_oneAttemptNote = std::move(note);
    }

    /// The link the scan's probes go through (the window's, on its serial
    /// port object).
    void setLink(linking::Link* link) { m_link = link; }

    /// Called on each new engine before its scan starts (tests step it by hand).
    void setEngineHook(std::function<void(cAutoComm*)> hook) { m_engineHook = std::move(hook); }

public slots:
    /// Click of the detection button: starts a scan.
    void Command1_Click();

signals:
    /// The scan has ended and its engine has been let go.
    void Finished();

private:
    void oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void oAC_RecvData(QByteArray& outData, bool& isContinue);
    void oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void oAC_AllOK();
    void releaseEngine();

    QPointer<cComm> m_comm;
    DetectionWidgets m_w;
    AppendMonitorFn m_appendMonitor;
    SetPendingCmdFn m_setPendingCmd;
    QPointer<cAutoComm> m_oAC;
    QPointer<linking::Link> m_link;
    std::function<void(cAutoComm*)> m_engineHook;
    std::function<QString(qint32)> m_oneAttemptNote;
};
