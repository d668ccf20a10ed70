// Saving a module's configuration to a file and loading one into a module,
// from the window's File menu: the reads of every setting from the station in
// Slaveaddr, the differences between file and module in a table, the writes
// only after the user confirms (with progress), then a read-back that marks
// each written setting good or failed. Every frame goes through the window's
// request cycle, so the traffic monitor shows it as for a button.
#pragma once

#include "jobrecorder.h"
#include "plan.h"
#include "profile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class CycleLease;
class CycleTimer;
class ConsoleHost;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class ConfigWindow : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { Save, Load };
    enum class Stage {
        Reading,   ///< reading every setting of the module
        Review,    ///< differences shown, waiting for the user's word
        Applying,  ///< writing the differences
        Verifying, ///< reading back what was written
        Done,      ///< ended; status() says how
    };

    /// File → 保存配置…: asks for the file and starts reading the module.
    /// Nothing (and a message) when the port is closed or Slaveaddr holds no
    /// station 1..247; nothing when the user cancels.
    static ConfigWindow* startSave(ConsoleHost* window);
    /// File → 载入配置…: asks for the file, reads it strictly (a refused file
    /// gets its message and nothing is sent) and starts reading the module.
    static ConfigWindow* startLoad(ConsoleHost* window);

    /// A setting's caption in the interface's language: "CH1 偏移值", "波特率".
    static QString settingCaption(const profile::Key& key);
    /// A setting's value as the review shows it, in the interface's language,
    /// with the unit it really has (`unit` for offsets and limits; none for a
    /// signal channel's, which are values of its scaled range).
    static QString settingValue(device::Item item, qint64 raw, device::Unit unit);
    /// A configuration file's or plan's error (as the profile library words
    /// it, naming settings by their keys in the file) in the interface's
    /// language, each setting by its caption with its key after it.
    static QString fileErrorText(const QString& error);

    ConfigWindow(ConsoleHost* window, Mode mode, const QString& path, quint8 station,
                 const profile::Settings& file = {}, const profile::Origin& origin = {});
    ~ConfigWindow() override;

    Mode mode() const { return m_mode; }
    Stage stage() const { return m_stage; }
    /// The last status line: what the window did or why it stopped.
    QString status() const;
    /// True when the job ended as asked: file saved, or every write echoed and
    /// read back right (or nothing to write).
    bool succeeded() const { return m_succeeded; }
    /// The settings read from the module (before any write).
    const profile::Settings& module() const { return m_module; }
    const profile::Plan& plan() const { return m_plan; }
    /// What came of each step of the apply (empty before it).
    const QList<profile::StepResult>& results() const { return m_results; }
    /// Each row of the table as "setting|module|file|write|check".
    QStringList rows() const;

    QTableWidget* table() const { return m_table; }
    QProgressBar* progress() const { return m_progress; }
    QPushButton* writeButton() const { return m_write; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* closeButton() const { return m_close; }

    /// The wait after the restart word before the module is read again.
    static constexpr int RestartPauseMs = 1000;

signals:
    /// The job has ended (stage Done).
    void finished(bool succeeded);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void beginRead(quint8 station, bool verify);
    void readNext();
    void readReply(const QByteArray& reply);
    void readDone();
    void showReview();
    void write_Click();
    void stop_Click();
    void applyNext();
    void applyReply(const QByteArray& reply);
    /// Reads back the register of step `index`, a write that had no echo.
    void settleWrite(int index);
    void settleReply(const QByteArray& reply);
    void applyDone();
    void reachModuleAfter();
    void verifyDone();
    void portLost();
    void finish(bool ok, const QString& text, bool tellUser);
    void setStatus(const QString& text);
    void setCell(int row, int column, const QString& text, bool bad = false);

    ConsoleHost* m_window;
    CycleLease* m_lease;
    Mode m_mode;
    QString m_path;
    quint8 m_station;
    profile::Settings m_file;
    /// Where the loaded file says its settings were read.
    profile::Origin m_origin;
    profile::Settings m_module;
    profile::Settings m_readBack;
    profile::Plan m_plan;
    std::optional<profile::Run> m_run;
    QList<profile::StepResult> m_results;
    QList<device::Request> m_reads;
    int m_readIndex = 0;
    bool m_verifying = false;
    bool m_stopAsked = false;
    bool m_succeeded = false;
    QString m_readFailure;
    Stage m_stage = Stage::Reading;
    /// The record of an apply, from "写入模块" to its end, and the module's
    /// ID read with its settings for it.
    JobRecorder m_record;
    std::optional<quint16> m_moduleId;
    bool m_portLost = false;
    /// What a write without an echo was found to have done by reading its
    /// register back: taken, not taken (the value read), or not known.
    struct Settled {
        enum { Taken, NotTaken, Unknown } state = Unknown;
        qint64 read = 0;
    };
    QHash<int, Settled> m_settled;
    int m_settling = -1; ///< the step whose register is being read back
    /// The apply ended before its end with nothing refused or wrong: the
    /// module fell silent, the line went or the user stopped it.
    bool m_interrupted = false;

    /// The wait after the restart word, on the link's time.
    CycleTimer* m_restartPause = nullptr;

    QLabel* m_heading;
    QLabel* m_status;
    QTableWidget* m_table;
    QProgressBar* m_progress;
    QPushButton* m_write;
    QPushButton* m_stop;
    QPushButton* m_close;
};
