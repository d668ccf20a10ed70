#include "detectionrun.h"

#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace
{

const QString CrLf = QStringLiteral("\r\n");

/// The leading number of a list entry's text ("9600" -> 9600, "不支持" -> 0).
double leadingNumber(const QString& text)
{
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t.at(end) == QLatin1Char('+') || t.at(end) == QLatin1Char('-')))
        ++end;
    while (end < t.size() && (t.at(end).isDigit() || t.at(end) == QLatin1Char('.')))
        ++end;
    bool ok = false;
    const double value = t.left(end).toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

DetectionRun::DetectionRun(cComm* oComm, DetectionWidgets widgets, AppendMonitorFn appendMonitor,
                           SetPendingCmdFn setPendingCmd, QObject* parent)
    : QObject(parent), m_comm(oComm), m_w(widgets), m_appendMonitor(std::move(appendMonitor)),
      m_setPendingCmd(std::move(setPendingCmd))
{
}

DetectionRun::~DetectionRun()
{
    if (m_oAC)
        m_oAC->disconnect(this);
}

void DetectionRun::Command1_Click()
{
    if (m_w.bt)
        m_w.bt->setCurrentIndex(0);
    if (m_w.fhGPRSaddr)
        m_w.fhGPRSaddr->setText(QStringLiteral(" "));
    const QByteArray probe = cAutoComm::BuildProbe();
    if (m_w.Command1)
        m_w.Command1->setEnabled(false);
    if (m_setPendingCmd)
        m_setPendingCmd(DetectPendingCmd);

    releaseEngine();
    m_oAC = new cAutoComm(this);
    // Direct connections: RecvData hands references, and the engine's
    // ComPort and Baudrate name the attempt only while a signal is delivered.
    connect(m_oAC, &cAutoComm::StartDetect, this, &DetectionRun::oAC_StartDetect,
            Qt::DirectConnection);
    connect(m_oAC, &cAutoComm::RecvData, this, &DetectionRun::oAC_RecvData, Qt::DirectConnection);
    connect(m_oAC, &cAutoComm::EndDetect, this, &DetectionRun::oAC_EndDetect, Qt::DirectConnection);
    connect(m_oAC, &cAutoComm::AllOK, this, &DetectionRun::oAC_AllOK, Qt::DirectConnection);

    // The engine drives the scan with a timer of its own: the window's reply
    // timer keeps its period and its single listener.
    m_oAC->InitComm(m_comm, nullptr, probe);
    m_oAC->setLink(m_link);
    // On the link's time, as the window's cycle.
    if (m_link)
        m_oAC->setTimebase(m_link->time());
    if (m_oneAttemptNote) {
        m_oAC->setOneAttempt(
            [note = m_oneAttemptNote](qint32 port) { return !note(port).isEmpty(); });
    }
    if (m_engineHook)
        m_engineHook(m_oAC);
    m_oAC->StartAutoDetect();
}

void DetectionRun::oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate)
{
    m_appendMonitor(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
    if (m_oneAttemptNote) {
        const QString note = m_oneAttemptNote(CurCommPort);
        if (!note.isEmpty())
            m_appendMonitor(note);
    }
}

void DetectionRun::oAC_RecvData(QByteArray& outData, bool& isContinue)
{
    m_appendMonitor(tr("收到: ") + CrLf + QStringLiteral("    ") + codec::GetHEXString(outData));
    isContinue = false;
    if (!m_oAC)
        return;

    const qint32 port = m_oAC->ComPort();
    const qint32 rate = m_oAC->Baudrate();
    if (m_w.ComboPort) {
        const int entry =
            m_w.ComboPort->findText(QStringLiteral("COM%1").arg(port), Qt::MatchExactly);
        if (entry >= 0) {
            m_w.ComboPort->setCurrentIndex(entry);
        } else {
            // The port was absent or busy when the list was made: the user
            // has to make it available and restart the program to pick it.
            m_appendMonitor(tr("串口列表中没有COM%1, 未选择串口").arg(port));
        }
    }
    if (m_w.Combt) {
        for (int i = 0; i < m_w.Combt->count(); ++i) {
            if (leadingNumber(m_w.Combt->itemText(i)) == double(rate)) {
                m_w.Combt->setCurrentIndex(i);
                break;
            }
        }
    }
}

void DetectionRun::oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK)
{
    m_appendMonitor(tr("完成检测: COM-%1, 波特率 = %2, ").arg(CurCommPort).arg(CurBaudrate) +
                    (isOK ? tr("通讯正常") : tr("通讯超时")));
}

void DetectionRun::oAC_AllOK()
{
    m_appendMonitor(tr("检测完成!"));
    // AllOK comes from inside the engine's tick handler: the engine goes only
    // once that handler has returned.
    releaseEngine();
    if (m_w.Command1)
        m_w.Command1->setEnabled(true);
    emit Finished();
}

void DetectionRun::releaseEngine()
{
    if (!m_oAC)
        return;
    m_oAC->disconnect(this);
    m_oAC->stopTimer();
    m_oAC->deleteLater();
    m_oAC = nullptr;
}
