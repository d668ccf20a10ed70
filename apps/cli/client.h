// The client's commands: each checks its values and builds its requests
// before the port is opened, so that a mistake sends nothing.
#pragma once

#include "items.h"
#include "options.h"
#include "plan.h"
#include "portline.h"
#include "profile.h"
#include "records.h"
#include "store.h"
#include "transactor.h"

#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <memory>

namespace cli
{

class Client
{
public:
    /// Output goes to `out` (results) and `err` (messages, trace, stats).
    /// The port line comes from `lines`, whose clock every wait runs on
    /// (this system's lines and clocks when none is given).
    explicit Client(Options options, std::FILE* out = stdout, std::FILE* err = stderr,
                    std::shared_ptr<LineSource> lines = nullptr);
    ~Client();

    /// Runs the command; returns the exit code.
    int run();

private:
    /// Why a write that went out may have been carried out, in a few words:
    /// "no reply", "several modules answered", "reply with a wrong CRC".
    static QString maybeWrittenWhy(linking::Outcome outcome);

    /// The outcome of one request.
    struct Exchange {
        ExitCode code = ExitOk;
        QString error;
        QByteArray reply;
        QByteArray received; ///< every byte of the last attempt, noise included
        bool sent = false;   ///< the request went out on the line
        /// What became of it, as the transaction engine decided.
        linking::Outcome outcome = linking::Outcome::NoReply;
        /// It went out and nothing confirmed or refused it: a write may
        /// have been carried out (linking::mayHaveBeenWritten: only its
        /// echo confirms it and only an exception refuses it; an echo of
        /// another value does neither).
        bool mayHaveBeenWritten() const { return sent && linking::mayHaveBeenWritten(outcome); }
    };
    /// A write (or command) that went out and got no confirming reply: the
    /// module may have taken it. Tells so and returns the exit code.
    int maybeWritten(const Exchange& ex, const QString& what, const QString& note);
    /// A write (or command) to station 0, which every module on the line
    /// takes, not confirmed by one clean echo of `frame`: each module may
    /// have taken it. Tells so and returns the exit code.
    int maybeWrittenOnEvery(const Exchange& ex, const QByteArray& frame, const QString& what,
                            const QString& note);

    int runCommand();
    /// A command-specific option given to a command that has no use for it.
    QString checkOptionsApply() const;
    int cmdRead();
    int cmdWrite();
    int cmdControl(device::Item command);
    int cmdDump();
    int cmdPoll();
    int cmdScan();
    int cmdTypes();
    int cmdConfig();
    int cmdProvision();
    int cmdSurvey();
    int cmdVerify(); ///< verify.cpp
    int cmdRecords();

    /// The record of the job that runs (see records.cpp): begun before the
    /// module is asked anything, what is learnt noted as it comes, ended
    /// with the job's exit code. A failure to record is told on standard
    /// error and never changes what the job itself reports.
    void recordBegin(records::Job* job, records::Kind kind, int station, const QString& file);
    /// Before the first frame of a job that writes to a module: ExitOk when
    /// its record can be kept (or --no-record), else the reason said and
    /// ExitNotRecorded, nothing sent.
    int recordsReadyOrFail();
    /// The module's settings as read before the job wrote anything, and its
    /// ID (one read more).
    /// `knownId`, when given, is the ID already read (or not got) for the job.
    void recordModule(quint8 station, const profile::Settings& before,
                      const std::optional<quint16>* knownId = nullptr);
    /// Stores what the job's record learnt so far (module ID, station,
    /// settings before) while the job runs.
    void recordNote();
    void recordEnd(int code);

    /// config save/diff/apply for one station; the exit code.
    int configSave(quint8 station, const QString& file);
    int configDiff(quint8 station, const profile::Settings& wanted);
    /// Applies `wanted` to the module at `station` (the line is at the
    /// module's settings); with `record` (provisioning) the outcome goes
    /// there instead of the output, and the module is always verified.
    int configApply(quint8 station, const profile::Settings& wanted,
                    std::optional<qint64> newStation, profile::Record* record);
    std::optional<profile::Settings> readProfileFile(const QString& file, int* exitCode);
    /// The stations of -a (a list when `several`).
    std::optional<QList<int>> stationsOrFail(bool several, int* exitCode);
    /// The reply to `request` for the profile library (see config.cpp).
    QByteArray profileTransact(const device::Request& request);
    void resetFailures();
    /// Sets the line to `settings` unless it is there already.
    bool reach(const LineSettings& settings, QString* error);

    /// The device of `port` (a path, or COMn through the console's numbering).
    std::optional<QString> resolvePort(const QString& port, QString* error) const;
    bool openPort(const QString& device, const LineSettings& settings, QString* error);
    int openOrFail();
    /// Requests an earlier run on this port left unanswered (the transactor
    /// won't take their late replies), and those this run leaves.
    void loadUnanswered();
    void saveUnanswered();

    /// The item named by the first argument and its --channel (-1 when the
    /// item is not per channel or no channel was given); on a bad name or
    /// channel, `*exitCode` is set after the error is told and nullptr returned.
    const Item* itemAndChannel(int* channel, int* exitCode);

    /// The station the next request goes to: the command line's, checked by
    /// run(); a command that goes through several stations (poll, survey,
    /// scan) sets each in turn with setStation(). The options keep what was
    /// typed.
    quint8 station() const { return station_; }
    void setStation(int station)
    {
        station_ = quint8(station);
        stationSet_ = true;
    }
    Exchange exchange(const QByteArray& frame);
    /// Reads `item` of `channel` (-1 for a module item). `typeIndex` is the
    /// channel's input type for converter reads, -1 to read it first.
    Presented read(const Item& item, int channel, int typeIndex);
    /// Sends `request`, a read of `item`, and presents its reply for a
    /// channel of input type `typeIndex` (-1 when not known).
    Presented read(const Item& item, const device::Request& request, int typeIndex);
    /// Checks that `item` of `channel` can be read: the request builds.
    QString checkRead(const Item& item, int channel) const;

    void print(const QString& line);
    void message(const QString& line);
    void printJson(const QJsonObject& o);
    /// Tells `error` (and prints it as a JSON object with --json, naming the
    /// station: `station`, else the one of -a when it is one station).
    int fail(int code, const QString& error, std::optional<int> station = std::nullopt);
    void printStats();

    struct Failure {
        ExitCode code = ExitOk;
        QString error;
        /// What became of the request that failed.
        linking::Outcome outcome = linking::Outcome::Reply;
    };
    /// The module fell silent, its answers collide (or the port failed):
    /// nothing more is asked.
    Failure silent_;
    /// The first failure since resetFailures().
    Failure firstFailure_;
    /// profileTransact(): the last request went out on the line, and what
    /// the engine decided of it.
    bool lastSent_ = false;
    linking::Outcome lastOutcome_ = linking::Outcome::NoReply;

    std::unique_ptr<records::Store> store_;
    records::Job* recording_ = nullptr; ///< the job being recorded, or none
    /// The recorded job's writes were cut short, none refused (profile::cutShort).
    bool recordingCutShort_ = false;
    bool recordFailed_ = false; ///< a job's end could not be recorded

    Options o_;
    quint8 station_ = 1;
    bool stationSet_ = false; ///< station_ checked or set by a command
    std::FILE* out_;
    std::FILE* err_;
    PortLine line_;
    Transactor tx_;
    QString device_;
    bool outputFailed_ = false; ///< a write to `out` failed: the run fails
    int outputErrno_ = 0;
};

} // namespace cli
