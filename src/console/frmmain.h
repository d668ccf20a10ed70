// The main window: port controls, one button per module operation, the
// request/reply cycle that sends each request and decodes its reply, and the
// traffic monitor.
#pragma once

#include "commlog.h"
#include "consolehost.h"
#include "consolesettings.h"
#include "cycletimer.h"
#include "frmmain_ui.h"
#include "language.h"
#include "linefollow.h"
#include "link.h"
#include "requests.h"
#include "transaction.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class ElidedLabel;
class ReadAll;
class cComm;
class DetectionRun;
class TrendWindow;
namespace serial
{
class SerialBackend;
}

class frmMain : public ConsoleHost
{
    Q_OBJECT
public:
    /// Loads the window: creates the serial port object over `backend`, lists
    /// the ports and restores the remembered choices from `settings` (the
    /// program's own store when empty). Messages go to `messages` (modal
    /// message boxes when empty). The link's waits run on `time` (the
    /// steady clock when empty).
    explicit frmMain(std::shared_ptr<serial::SerialBackend> backend, SettingsFactory settings = {},
                     MessageSink messages = {}, QWidget* parent = nullptr,
                     std::shared_ptr<linking::Timebase> time = nullptr);
    ~frmMain() override;

    /// Builds the frame of a command text (hex bytes, station first), writes
    /// it when the port is open and logs it; tells the user when it is not.
    /// Its reply is checked against `request`, the request the text spells
    /// (a button's comes with its row); a text written without one has no
    /// reply of its own that can be told (never spelled back from bytes).
    void SendCommand(const QString& command,
                     const std::optional<device::Request>& request = std::nullopt);
    void AppendMonitor(const QString& text) override;
    bool monitorAllowed() const override { return AllowMonitor; }
    /// Takes the received bytes, checks them, decodes and logs a good reply.
    void ParseReply();
    /// Enables the port controls by the port's state (打开 stays disabled
    /// while a detection scan runs) and shows the port in the status bar.
    void SetButtonState() override;

    /// True while a request written awaits its reply.
    bool awaitingReply() const { return m_inFlight.has_value(); }
    /// Requests pressed while another awaited its reply, not yet written.
    int heldRequests() const { return int(m_held.size()); }
    /// The status bar's outcome text, counts and port.
    QString statusOutcome() const;
    QString statusCounts() const;
    /// The counts of the jobs' requests (configuration, survey, trend,
    /// verification, register table), kept apart from the window's own.
    QString jobCounts() const;
    QString statusPort() const override;
    QRect portControlsRect() const override;
    /// The menu action by objectName ("actionSaveLog", "actionQuit",
    /// "actionDetect", "actionAbout").
    QAction* action(const QString& name) const;
    /// The window's settings store (the one it remembers its choices in; the
    /// records' place is kept there too).
    std::unique_ptr<QSettings> settingsStore() const override { return m_settings(); }

    /// Writes the monitor's text (CR LF line ends, UTF-8) to `path` whole or
    /// not at all; false, with the reason in `error`, when it cannot be written.
    bool saveMonitor(const QString& path, QString* error = nullptr);

    /// The monitor's whole text, with its CR LF line ends.
    const QString& monitorText() const { return m_monitorText; }

    cComm* comm() const override { return oComm; }
    qint32 portBaud() const override;
    PortChoice portChoice() const override;
    void showLineSettings(qint32 baud, int stopIndex, int parity) override;
    QString stationText() const override;
    void setStationText(const QString& text) override;

    linking::Link* link() const override { return m_link; }
    using ConsoleHost::lendCycle;
    bool lendCycle(const Lend& terms) override;
    void returnCycle() override;
    bool cycleLent() const override { return m_lend.has_value(); }

    /// The network layer's reason why port `port`'s connection failed or was
    /// lost; the next loss of that port names it.
    void noteLineGone(int port, const QString& reason);

    CycleTimer* replyTimer() { return &Timer1; }
    CycleTimer* pollTimer() { return &timerPCComm; }
    /// The time the window's cycle runs on (the link's).
    const std::shared_ptr<linking::Timebase>& timebase() const { return m_time; }
    DetectionRun* detection() const { return m_detection; }
    bool detecting() const override;

    /// The trend window, once 工具 → 趋势记录… has opened it.
    TrendWindow* trendWindow() const { return m_trend; }

    qint32 PendingCmd = 0;
    QByteArray RecvBytes;
    bool AllowMonitor = false;

    /// Asks where to save the monitor ("" when the user cancels). Tests
    /// replace it.
    std::function<QString()> askSavePath;
    /// Asks a yes-or-no question (title, text): true for yes. A modal box
    /// when the window shows its own message boxes; empty (nothing asked)
    /// when messages go to a sink given. Tests set it.
    std::function<bool(const QString&, const QString&)> askQuestion;

    /// A reply with a right CRC to request `frame`, made for channel
    /// `channel` (-1 none): checked against the request, decoded under `code`
    /// and logged as the window's own reply is (the "接收: " line after the
    /// decoding; an exception's or a mismatch's note). What it came to;
    /// `exceptionCode` gets an exception reply's code.
    transaction::Outcome takeReply(qint32 code, int channel,
                                   const std::optional<device::Request>& request,
                                   const QByteArray& reply,
                                   quint8* exceptionCode = nullptr) override;
    protocol::RequestInputs requestInputs() const override;
    void applyFieldChange(const protocol::FieldChange& change) override { applyChange(change); }
    QString buttonCaption(const QString& button) const override;
    void setStatusOutcome(const QString& text) override;
    /// 工具 → 读取全部 (Ctrl+R): every setting and reading of the module and
    /// of the chosen channel in one go.
    ReadAll* readAll();

    // ---- Communication log ----
    /// Every transaction since the start, the last commlog::Log::Capacity of them.
    const commlog::Log& commLog() const { return m_commLog; }
    /// Writes the log to `path`: CSV when its name ends in ".csv", text
    /// otherwise (UTF-8, CR LF), through files::writeFile (a temporary file
    /// that replaces `path` only when written whole and synced). False, with
    /// the reason in `error`, when it could not be written.
    bool saveCommLog(const QString& path, QString* error = nullptr);
    /// Asks where to save the communication log; the name ends in ".txt" or
    /// ".csv" by the filter chosen ("" when the user cancels). Tests replace it.
    std::function<QString()> askCommLogPath;
    /// The communication log's entries for a job's transactions. The link's
    /// exchanges come here by themselves (jobExchangeWritten(),
    /// jobExchangeFinished()), each with its request. A job that holds the
    /// line (configuration, survey, trend, read-all) wrote `request`;
    /// `source` names the job. Its transaction is
    /// logged and counted when jobTransactionEnded() follows (or the next
    /// request is written).
    void jobRequestWritten(const device::Request& request, const QString& source);
    /// The first byte of the job's reply has just been seen.
    void jobFirstByte();
    /// Bytes that the job took as (part of) its reply.
    void jobReplyBytes(const QByteArray& bytes);
    /// The job's transaction is over: logged and counted by what its bytes are.
    void jobTransactionEnded();
    /// The time (HH:mm:ss.zzz) before each monitor line; off by default,
    /// remembered in the settings (key MonitorTimes).
    void setMonitorTimes(bool on);
    bool monitorTimes() const { return m_monitorTimes; }
    /// A monitor line for each request that got no reply; off by default,
    /// remembered in the settings (key MonitorNoReply).
    void setMonitorNoReply(bool on);
    bool monitorNoReply() const { return m_monitorNoReply; }

signals:
    /// A transaction has ended with `outcome` (a transaction::Outcome), after
    /// its monitor lines and status bar text.
    void TransactionEnded(int outcome);

    /// A reply passed its checks and was handled (decoded or found to be an
    /// exception); emitted after its monitor lines.
    void ReplyHandled(const QByteArray& reply);

protected:
    /// Decodes a good data reply under `code` into the window's fields.
    virtual void DecodeReply(qint32 code, const QByteArray& reply);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    Ui_frmMain ui;

private:
    void Form_Load();
    void Form_Unload();
    ConsoleSettings loadSettings() const;
    void setLineControlsEnabled(bool enabled);
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void bt_Guard();
    void bt_Changed();
    /// After a confirmed write of an offset or limit: its box shows the value
    /// the module holds (the tenths sent) when the text typed was finer.
    void showWrittenValue(const device::Request& request);
    /// Starts the reply timer for bytes that came while a reply was decoded.
    void takeLateBytes();
    /// For a write to station 0 answered by broken or colliding bytes: the
    /// note that several modules may have taken it (also in the monitor);
    /// empty otherwise.
    QString collisionNote(const std::optional<device::Request>& request);
    void requestButton_Click(const QString& button);
    void applyChange(const protocol::FieldChange& change);
    void CHx_Click();
    void setupMenus();
    void saveMonitor_Click();
    void saveCommLog_Click();
    void noteFirstByte();
    /// The port's name and device, and its line settings ("9600 8N1"; empty
    /// for a network port).
    QString logPort() const;
    QString logLine() const;
    void logWindowTransaction(transaction::Outcome outcome, qint64 ms, quint8 exceptionCode);
    /// Bytes that came when no request awaited them.
    void logUnasked(const QByteArray& bytes, const QString& outcome);
    void about_Click();
    /// Help → Language: stores the choice; it takes effect at the next start.
    void chooseLanguage(language::Language lang);
    void beginTransaction(const QByteArray& frame, const std::optional<device::Request>& request);
    /// Ends the transaction on the line with its one outcome; `note`, when
    /// given, follows the outcome in the status bar.
    void endTransaction(transaction::Outcome outcome, quint8 exceptionCode = 0,
                        const QString& note = QString());
    /// What endTransaction() tells and counts of the transaction's end (the
    /// log, the monitor, the status bar, the counts: a write that may have
    /// been taken is neither good nor failed), without the next held
    /// request: also for a request written over another's wait.
    void closeTransaction(transaction::Outcome outcome, quint8 exceptionCode = 0,
                          const QString& note = QString());
    /// The input type that converter replies of `channel` at `station` are
    /// scaled by: the one the module last confirmed, else the list's.
    std::optional<quint8> confirmedType(quint8 station, int channel) const;
    /// Remembers what a good reply says of a channel's input type.
    void noteConfirmedType(const device::Request& request, const QByteArray& reply);
    void replyWait_Timeout();
    void sendHeld();
    /// A message of a reply's decoding: shown once its transaction has
    /// ended, never from inside it.
    void deferMessage(const QString& text, QMessageBox::Icon icon);
    void showDeferredMessages();

    /// Line settings and station written to each module (by the station
    /// written to) and confirmed by its echo: in force after its restart.
    QHash<quint8, linefollow::Written> m_writtenLine;
    /// Where the module answers after a line change made from the form.
    struct FollowOffer {
        QString why; ///< what changed it, for the question
        linefollow::Target target;
    };
    std::optional<FollowOffer> m_followOffer;
    /// Notes a confirmed write of the line settings or station, or offers to
    /// follow a restart or reset of them (asked once the transaction has
    /// ended). A note for the status bar when the port can't follow.
    QString noteLineChange(const std::optional<device::Request>& request,
                           transaction::Outcome outcome, bool maybeWritten);
    /// The port and the station box follow the module there, when the user agrees.
    void offerToFollow(const FollowOffer& offer);
    std::deque<std::pair<QString, QMessageBox::Icon>> m_deferredMessages;
    void setPendingFromDetection(qint32 code);
    void updateTitleColour();
    void oComm_OnComm();
    void oComm_PortLost(const QString& reason);
    void Timer1_Timer();
    void Command23_Click();
    void setRequestButtonsEnabled(bool enabled);
    void updateLineControlsForPort();
    void openTrend();

    std::shared_ptr<serial::SerialBackend> m_backend;
    SettingsFactory m_settings;
    cComm* oComm = nullptr;
    DetectionRun* m_detection = nullptr;
    TrendWindow* m_trend = nullptr;
    linking::Link* m_link = nullptr;
    /// The time of the window's cycle and of its link: the steady clock, or
    /// the one given (virtual in tests).
    std::shared_ptr<linking::Timebase> m_time;
    CycleTimer timerPCComm;
    CycleTimer Timer1;
    /// Milliseconds on the cycle's time since `since`.
    qint64 msSince(linking::Clock::time_point since) const;
    QString m_monitorText;
    bool m_unloaded = false;

    /// The request on the line: its frame, its pending code, the channel it
    /// was made for (-1 for none), and the time since it was written.
    struct InFlight {
        QByteArray frame;
        std::optional<device::Request> request; ///< what the frame asks, to check its reply
        qint32 code = 0;
        int channel = -1;
        linking::Clock::time_point written; ///< when it was written, on the cycle's time
        qint64 wallMs = 0;                  ///< when it was written, for the log
        QString port, line;                 ///< where it was written, for the log
        qint64 firstByteMs = -1;            ///< the reply's first byte seen by a poll
        QByteArray reply;                   ///< the bytes taken for it
        bool askedAgain = false;            ///< written a second time after a late reply
        /// The engine's judgement of the bytes taken (none: none judged yet).
        std::optional<linking::Outcome> judged;
    };
    /// A request pressed while another awaited its reply: applied when written.
    struct Held {
        std::optional<qint32> code;
        QVector<protocol::FieldChange> clears;
        std::optional<QString> requestText;
        int channel = -1;
        std::optional<device::Request> request; ///< what requestText spells
    };
    std::optional<InFlight> m_inFlight;
    std::deque<Held> m_held;
    int m_heldChannel = -1;                       ///< the channel of the request being written
    std::optional<device::Request> m_heldRequest; ///< the request being written, by a button
    CycleTimer m_replyWait;
    ElidedLabel* m_statusOutcome = nullptr;
    QLabel* m_statusCounts = nullptr;
    ElidedLabel* m_statusPort = nullptr;
    qint64 m_countSent = 0;
    qint64 m_countGood = 0;
    qint64 m_countFailed = 0;
    qint64 m_jobSent = 0;
    qint64 m_jobGood = 0;
    qint64 m_jobFailed = 0;
    /// Sets the counts' text and its tooltip.
    void showCounts();
    /// A line of the port's loss is the monitor's last word on it: the next
    /// open says the port is open again.
    bool m_lossInMonitor = false;
    std::optional<Lend> m_lend;     ///< the terms of the job that holds the request cycle
    QHash<int, QString> m_lineGone; ///< network ports: why the connection went
    bool m_decoding = false;        ///< a reply is being decoded (a message box may be open)
    /// The bt entry shown came from the module's reply (43000 stays shown).
    bool m_btFromModule = false;
    bool m_applyingReply = false; ///< the decoding sets the window's fields
    QString m_decodeNote;         ///< said in the status bar after the reply's outcome
    std::optional<device::Request> m_decodeRequest; ///< the request whose reply is being decoded
    int m_decodeChannel = -1;                       ///< the channel it was made for (-1 for none)
    /// The input type each channel's module last confirmed, by station << 8 | channel.
    QHash<int, quint8> m_confirmedTypes;

    commlog::Log m_commLog;
    /// A job's transaction on its way.
    struct JobTransaction {
        commlog::Entry entry;
        linking::Clock::time_point written; ///< on the cycle's time
        /// What the frame asks, when the link's exchange said so.
        std::optional<device::Request> request;
        /// Counted as the window's own request (Lend::windowCounts).
        bool windowCounts = false;
    };
    void jobExchangeWritten(const linking::Exchange& exchange);
    /// A job's frame written, with the request it spells when known.
    void jobFrameWritten(const QByteArray& frame, const std::optional<device::Request>& request,
                         const QString& source);
    /// Writes a request of the window's: through the link while the window
    /// awaits replies (the link holds it in flight until the reply is taken).
    void writeRequest(const QByteArray& frame, const std::optional<device::Request>& request);
    /// Hands the bytes taken for the window's request (none: no reply) to
    /// the link, which checks them and ends the exchange. True when the link
    /// found them to be an earlier request's late answer (not this one's).
    bool completeExchange(const QByteArray& reply);
    /// Writes the request in flight again (its first asking was answered
    /// by an earlier request's late reply), with the grown wait.
    void askAgain();
    /// The monitor's and the log's lines for a late reply the link did not
    /// take for the request on the line.
    void lateReplySeen(const linking::Result& result);
    /// The reply wait of a button's request: the window's own, or longer
    /// when a late reply showed the module to be slower (Link::lateWait()).
    std::chrono::milliseconds windowReplyWait(const std::optional<device::Request>& request,
                                              int frameBytes) const;
    /// The window's exchange ends without a reply of its own (written over,
    /// a scan took the line).
    void abandonExchange();
    /// The link's exchange in flight is the window's.
    bool m_windowExchange = false;
    void jobExchangeFinished(const linking::Result& result);
    /// Logs and counts the job's transaction by the engine's judgement of it.
    void endJobTransaction(linking::Outcome judged);
    std::optional<JobTransaction> m_job;
    bool m_monitorTimes = false;
    bool m_monitorNoReply = false;
    ReadAll* m_readAll = nullptr;
};
