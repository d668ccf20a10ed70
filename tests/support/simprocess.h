// The module simulator started as a child process on a pseudo-terminal, for
// the end-to-end tests: its terminal, its control socket and, when asked, the
// link that follows the terminal and the log of every request it received.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport
{

/// tk40m-sim in a private directory.
class SimProcess
{
public:
    /// What start() adds to the program's arguments.
    enum Extra {
        NoExtras = 0,
        Control = 1, ///< --control <dir>/control
        Link = 2,    ///< --link <dir>/tk40m.tty
        Verbose = 4, ///< --verbose: every request on standard error (requests())
        /// What the window's end-to-end tests use.
        ControlLinkVerbose = Control | Link | Verbose,
    };

    ~SimProcess() { stop(); }

    /// The program's path in this build.
    static QString program();

    /// Starts the program with `args` (plus `extras`) and waits up to 10 s for
    /// the terminal path on its first line (none with --no-pty) and the line
    /// of each network listener after it; false when they don't come.
    bool start(const QStringList& args, int extras = Control);

    /// The next line of standard output (waits up to 5 s).
    QString readLine();

    /// One control command; its answer line ("ok ..." or "error: ..."), or
    /// "(no answer)".
    QString command(const QString& line, int timeoutMs = 5000);
    /// A register as the module holds it ("3 0x29"): the answer to "read
    /// `reg`" after its "ok ".
    QString read(const QString& reg) { return command(QStringLiteral("read ") + reg).mid(3); }

    /// Every request frame the module has received so far, as hex text (with
    /// Verbose).
    QStringList requests();
    /// The last of requests(), or "".
    QString lastRequest();
    /// Standard error written since the last call.
    QString errors();

    /// SIGTERM and wait up to 5 s; the exit code, or -1 when it had to be
    /// killed or crashed.
    int stop();
    /// Sends `sig` to the program.
    void signal(int sig);

    /// The terminal it serves now, and the link that follows it across unplug
    /// and plug (with Link).
    QString path() const { return path_; }
    QString link() const { return link_; }
    QString controlPath() const { return control_; }
    /// The port a network listener took ("tcp" or "modbus-tcp"), 0 for none.
    quint16 listenerPort(const QString& kind) const;
    QString dir() const { return dir_.path(); }
    QString tempPath(const QString& name) const { return dir_.filePath(name); }
    QProcess& process() { return proc_; }

    /// Runs the program with `args` until it ends by itself (a refusal), its
    /// standard error into `err`; the exit code, or -1 when it still ran after
    /// `timeoutMs` and was stopped.
    static int runToEnd(const QStringList& args, QString* err, int timeoutMs = 3000);

private:
    void collectErrors();

    QTemporaryDir dir_;
    QProcess proc_;
    QString path_;
    QString link_;
    QString control_;
    QStringList listeners_;    ///< "tcp 127.0.0.1:40123", one per listener
    QByteArray log_;           ///< standard error so far
    qsizetype errorsSeen_ = 0; ///< bytes of log_ errors() returned
};

} // namespace testsupport
