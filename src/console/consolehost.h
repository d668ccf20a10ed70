// What the console's other windows and jobs (configuration, survey, trend,
// verification, records, read-all and the cycle lease under them) need of the
// main window: its port and request cycle, the traffic monitor and the
// communication log, the few controls they read or set, messages and
// settings. The main window is the one implementation; the other windows know
// only this, never the main window's widgets.
#pragma once

#include "requests.h"
#include "transaction.h"

#include <QByteArray>
#include <QMessageBox>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class cComm;
namespace linking
{
class Link;
}

class ConsoleHost : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    /// The reply timer's period: a reply is taken this long after its OnComm.
    static constexpr std::chrono::milliseconds ReplyDelay{300};
    /// Allowance for the module's time between a request and its reply.
    static constexpr std::chrono::milliseconds ModuleTurnaround{100};
    /// How long the window waits for the reply to `frame` at `baud`: the line
    /// time of request and reply, the module's turnaround, the quiet time that
    /// ends a burst with its poll, and the reply timer.
    static std::chrono::milliseconds replyWait(const QByteArray& frame, qint32 baud);
    /// The same for `request` (none: a frame of `frameBytes` that spells no
    /// request of the module's; its reply is counted as five bytes).
    static std::chrono::milliseconds replyWait(const std::optional<device::Request>& request,
                                               int frameBytes, qint32 baud);
    /// The title of every message box that names no title of its own.
    static QString AppTitle();

    /// Shows a modal message: title, text, icon.
    using MessageSink = std::function<void(const QString&, const QString&, QMessageBox::Icon)>;
    /// Shows a modal message to the user (title, text, icon). Tests replace it
    /// to record the messages instead of blocking on a dialog.
    MessageSink showMessage;
    /// Asks for a configuration file to save to (`save`) or to load ("" when
    /// the user cancels). Tests replace it.
    std::function<QString(bool save)> askProfilePath;

    // ---- The port ----
    /// The serial port object (its port may be closed).
    virtual cComm* comm() const = 0;
    /// The open port's baud rate (0 when none is open).
    virtual qint32 portBaud() const = 0;
    /// The port as the port controls show it.
    struct PortChoice {
        QString entry;     ///< the list's entry ("COM3")
        QString device;    ///< what it stands for: a device path or a gateway's address
        int stopIndex = 0; ///< the stop-bit list's index (0: 1, 1: 2)
        int parity = 0;    ///< the parity list's index (0 none, 1 odd, 2 even)
    };
    virtual PortChoice portChoice() const = 0;
    /// Shows new line settings in the port controls (after the port was
    /// reopened at them): `baud`, the stop-bit and parity lists' indexes.
    virtual void showLineSettings(qint32 baud, int stopIndex, int parity) = 0;
    /// Sets the port controls by the port's state.
    virtual void SetButtonState() = 0;
    /// The status bar's port text ("COM1 9600 8N1").
    virtual QString statusPort() const = 0;
    /// Where the port controls are, in the window's coordinates: a window
    /// opened over the main window keeps them clear where it can. Empty:
    /// nothing to keep clear.
    virtual QRect portControlsRect() const { return {}; }

    // ---- The station address box ----
    virtual QString stationText() const = 0;
    virtual void setStationText(const QString& text) = 0;

    // ---- The request cycle ----
    /// The link every job's requests go through (see linking::Link): one
    /// exchange at a time, each result with its request. The communication
    /// log takes each of its transactions under the holder's name.
    virtual linking::Link* link() const = 0;
    /// How a job takes the request cycle from the window.
    struct Lend {
        QString what;   ///< the status bar's text while it holds the cycle
        QString holder; ///< whose transactions the communication log shows ("" : `what`)
        /// What awaits a reply, or is held, ends here; else the cycle is
        /// refused while a request awaits its reply or is held.
        bool endWaiting = false;
        /// The port controls stay free (the user may close the port; the
        /// job stops on PortClosed); else they wait for the job.
        bool portControlsFree = false;
        /// The job may write input types: the module is asked again after it.
        bool mayWrite = true;
        /// The status bar's text when the cycle is given back ("": `what` goes).
        QString after;
        /// Its requests count in the window's own counts, as the buttons'
        /// (读取全部 fills the form's fields); a job's are counted apart.
        bool windowCounts = false;
    };
    /// Lends the request cycle to a longer job on `terms`: the request
    /// buttons and the detection wait, and the status bar shows its text.
    /// False when the port is closed, a scan runs, the cycle is lent already,
    /// or (unless it ends them) a request awaits its reply or is held.
    virtual bool lendCycle(const Lend& terms) = 0;
    bool lendCycle(const QString& what)
    {
        Lend terms;
        terms.what = what;
        return lendCycle(terms);
    }
    /// Takes the cycle back: the buttons work again.
    virtual void returnCycle() = 0;
    virtual bool cycleLent() const = 0;
    /// True while a detection scan runs.
    virtual bool detecting() const = 0;

    // ---- Monitor, status bar and communication log ----
    /// Appends `text` and CR LF to the traffic monitor and shows its end.
    virtual void AppendMonitor(const QString& text) = 0;
    /// Whether frames go to the monitor.
    virtual bool monitorAllowed() const = 0;
    /// The status bar's outcome text.
    virtual void setStatusOutcome(const QString& text) = 0;

    // ---- Replies taken as the request buttons take them ----
    /// A reply with a right CRC to `request`, made for channel `channel` (-1
    /// none): checked against the request, decoded under `code` and logged as
    /// the window's own reply is. What it came to; `exceptionCode` gets an
    /// exception reply's code.
    virtual transaction::Outcome takeReply(qint32 code, int channel,
                                           const std::optional<device::Request>& request,
                                           const QByteArray& reply,
                                           quint8* exceptionCode = nullptr) = 0;
    /// The values of the controls that the request buttons read.
    virtual protocol::RequestInputs requestInputs() const = 0;
    /// Applies one change that a button's action or a decoding asks for.
    virtual void applyFieldChange(const protocol::FieldChange& change) = 0;
    /// What a request button reads, as its frame and caption name it
    /// ("波特率", "物理量设置 上限读取"); the name itself when there is none.
    virtual QString buttonCaption(const QString& button) const = 0;

    /// The window's settings store (the one it remembers its choices in; the
    /// records' place is kept there too).
    virtual std::unique_ptr<QSettings> settingsStore() const = 0;

signals:
    /// The window is unloading: its port object goes away now.
    void Unloading();
    /// The user closed the port with its button (a trend stops first).
    void PortClosed();
    /// The port controls were set for the port's state (after load, each
    /// open, each close and each loss): `open` tells whether it is open.
    void PortStateChanged(bool open);
};
