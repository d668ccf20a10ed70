// The client's command line: options anywhere, values of the form
// "--name VALUE" or "--name=VALUE", negative numbers taken as values.
#pragma once

#include "line.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <optional>

namespace cli
{

// The client drives its port through a blocking line.
using serial::Clock;
using serial::installInterruptHandler;
using serial::interruptRequested;
using serial::LineSettings;
using serial::Parity;

struct Options {
    QString command;  ///< read, write, reset-comm, restart, dump, poll, scan, types
    QStringList args; ///< the words after the command

    QString port; ///< a device path, COMn, tcp://HOST:PORT or modbus-tcp://HOST:PORT
    LineSettings line;
    QString station = QStringLiteral("1"); ///< as typed; checked when a request is built
    std::chrono::milliseconds timeout{500};
    int retries = 2;
    std::chrono::microseconds gap{0}; ///< least silence before a request
    /// A line (adapter, gateway) that echoes each request back at once:
    /// found out from the traffic (auto), or taken as there (on) or not (off).
    enum class Echo { Auto, On, Off };
    Echo echo = Echo::Auto;

    QString channels; ///< "2", "CH2", "1,3", "all"; empty when not given
    QString type;     ///< --type: input type assumed for converter reads
    QString item = QStringLiteral("temperature"); ///< poll: what is read
    std::chrono::milliseconds interval{1000};     ///< poll: from one sample to the next
    qint64 count = 0;                             ///< poll: samples, 0 until Ctrl-C
    int repeat = 1;                               ///< read: how many times

    /// The long names of the options given ("--channel", "--repeat"), to
    /// refuse those the command has no use for.
    QStringList given;

    bool verify = false; ///< config apply: read everything back at the new line settings
    QString newStation;  ///< provision: the station the module gets

    int from = 1;                         ///< survey: first station
    int to = 247;                         ///< survey: last station
    QList<qint32> bauds{9600};            ///< survey: rates to try
    QList<Parity> parities{Parity::None}; ///< survey: parities to try
    bool csv = false;                     ///< survey: CSV instead of the table
    bool reconnect = false;               ///< poll: open a lost port again

    bool trim = false;     ///< verify: trim the zero where the plan allows
    QString referenceFrom; ///< verify: the command that gives each reference
    QString certificate;   ///< verify: certificate file name (.json and .pdf made of it)
    QString
        operatorName; ///< --operator: who does the job (verify, records; default: the login name)
    QString referenceText; ///< verify: the calibrator, its serial, certificate, uncertainty
    QString environment;   ///< verify: the conditions
    QString standard;      ///< verify: "INSTRUMENT;SERIAL;CERTIFICATE;DUE;U"
    QString instrument;    ///< verify: "TAG;SERIAL;LOCATION"
    bool record = true;    ///< provision, config apply, verify: keep a record (--no-record: not)
    QString db;            ///< --db: where the records are (empty: the default file)
    std::optional<int> moduleId; ///< records: --id
    QString since;               ///< records: --since, as typed
    QString kind;                ///< records: --kind, as typed

    bool json = false;
    bool trace = false;
    bool stats = false;
    bool help = false;
    bool version = false;
};

/// Parses the arguments (without the program name). On a mistake returns
/// nothing with the reason in `error`.
std::optional<Options> parseArguments(const QStringList& args, QString* error);

/// Whether the arguments ask for JSON output (--json before any "--"); for
/// telling a command-line mistake as a JSON object too.
bool wantsJson(const QStringList& args);

/// The arguments as the program takes them: on a mistake tells it on `err`
/// (and as a JSON object on `out` when they ask for JSON) and returns
/// nothing; the program then ends with ExitUsage.
std::optional<Options> parseCommandLine(const QStringList& args, std::FILE* out, std::FILE* err);

/// The usage text of --help.
QString usageText();

/// The channels named by `text` ("2", "CH2", "1,3", "all"), as indexes 0..3;
/// nothing when a channel is not 1..4.
std::optional<QList<int>> parseChannels(const QString& text);

} // namespace cli
