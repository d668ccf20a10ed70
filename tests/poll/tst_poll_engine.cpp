// The poll in virtual time: the plans the client and the console's sampler
// make, each request answered as the case scripts it after the time the case
// gives a transaction, the waits between rounds slept at once. The order of
// the requests (input types first where the unit depends on them), the
// rounds' due times without backlog, each sample's status, the counts per
// station and the units the channels' types give.
#include "pollengine.h"

#include "codec.h"
#include "exchange.h"
#include "item.h"
#include "registers.h"
#include "request.h"
#include "status.h"

#include <QtTest>

#include <algorithm>

using namespace polling;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace
{

// The cast drops any part below a millisecond, so the steps' texts hold whole numbers; the
// scripted times are whole milliseconds too.
qint64 ms(Time t)
{
    return duration_cast<milliseconds>(t).count();
}

// Gives the position in device::InputTypes, not the type's code, because that index is what the
// plan, the engine's answer() and its inputType() deal in. An unknown name gives -1, the same
// value that stands for "no type".
int typeNamed(const QString& name)
{
    for (int i = 0; i < device::InputTypeCount; ++i) {
        if (QString::fromUtf8(device::InputTypes[i].name) == name)
            return i;
    }
    return -1;
}

/// "1,2" → {1, 2}; "m" → {-1} (an item of the module); channels are typed 1..4.
QList<int> numbers(const QString& text, int minus)
{
    // minus is 0 for stations and 1 for channels: "1,2" typed as channels becomes {0, 1}, while
    // "m" gives -1 whatever minus is. An empty text still splits into one empty part, which as a
    // channel also comes out as -1.
    QList<int> out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        if (part == QLatin1String("m"))
            out << -1;
        else
            out << part.toInt() - minus;
    }
    return out;
}

/// "1.3" for station 1 channel 3, "5.m" for an item of the module.
QString where(int station, int channel)
{
    // The reverse of numbers() for a channel: the index 2 prints as 3, and any negative channel
    // prints as m.
    return QStringLiteral("%1.%2").arg(station).arg(channel < 0 ? QStringLiteral("m")
                                                                : QString::number(channel + 1));
}

/// good/no-reply/crc/mismatch/exception/other/requests, and "/nN" when N
/// samples were not asked.
QString countsText(const Counts& c)
{
    // The seventh number is the requests made, and the first six add up to it in the expected
    // texts. Samples not asked stand outside that sum: "2/1/0/0/0/0/3/n1" is three requests, two
    // good and one unanswered, plus one sample that sent nothing.
    return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
               .arg(c.good)
               .arg(c.noReply)
               .arg(c.crcErrors)
               .arg(c.mismatched)
               .arg(c.exceptions)
               .arg(c.other)
               .arg(c.requests) +
           (c.notAsked ? QStringLiteral("/n%1").arg(c.notAsked) : QString());
}

/// "n1.2-4": station 1's CH2..CH4 not asked.
QString notAskedText(const Step& step, const Plan& plan)
{
    // The last channel is looked up in the plan's list, since a step counts places in that list
    // and the channels there need not be consecutive. With channels {0, 1}, channelIndex 1 and
    // channelCount 1 the last is 1, printed as "n1.2-2".
    const int last = plan.channels.at(step.channelIndex + step.channelCount - 1);
    return QStringLiteral("n%1-%2").arg(where(step.station, step.channel)).arg(last + 1);
}

/// "ok", "ok:K" (a type read naming K), "none", "crc", "exc", "mis", "inv",
/// "undec", "port", "intr", "err"; "+ms" after it: the transaction's time.
struct Scripted {
    // What the engine is told about the transaction; a plain "ok" keeps this default.
    Outcome outcome = Outcome::Reading;
    // An index into device::InputTypes; -1 when the reply names no type, as for every sample.
    int type = -1;
    // Empty unless the token carries "+ms", so that poll() can tell "no time given" from a time of
    // 0 and use the case's usual one.
    std::optional<milliseconds> took;
};

// Takes the token apart from its end: first the time, then the type, then the word left is looked
// up. "none+1000" gives NoReply and 1000 ms; "ok:K" gives Reading and the index of K.
Scripted scripted(const QString& token)
{
    Scripted s;
    QString word = token;
    // The time must be cut off before the type is looked up, or it would become part of the type's
    // name.
    if (const int plus = int(word.indexOf(QLatin1Char('+'))); plus >= 0) {
        s.took = milliseconds(word.mid(plus + 1).toInt());
        word = word.left(plus);
    }
    // The word is set back to "ok" once the type is taken, because the table below knows the bare
    // word alone. A name that typeNamed() does not find leaves the type at -1, as if the reply
    // named none.
    if (word.startsWith(QLatin1String("ok:"))) {
        s.type = typeNamed(word.mid(3));
        word = QStringLiteral("ok");
    }
    static const QHash<QString, Outcome> outcomes{
        {QStringLiteral("ok"), Outcome::Reading},
        {QStringLiteral("none"), Outcome::NoReply},
        {QStringLiteral("crc"), Outcome::BadCrc},
        {QStringLiteral("exc"), Outcome::Exception},
        {QStringLiteral("mis"), Outcome::Mismatch},
        {QStringLiteral("inv"), Outcome::Invalid},
        {QStringLiteral("undec"), Outcome::Undecodable},
        {QStringLiteral("port"), Outcome::PortError},
        {QStringLiteral("intr"), Outcome::Interrupted},
        {QStringLiteral("err"), Outcome::Error},
    };
    // A word the table lacks counts as Error, the same as "err", so a misspelt token shows up as
    // the status "error".
    s.outcome = outcomes.value(word, Outcome::Error);
    return s;
}

// Any word but the two tested for, "temperature" included, gives Temperature.
device::Item itemNamed(const QString& name)
{
    if (name == QLatin1String("converter"))
        return device::Item::Converter;
    if (name == QLatin1String("module-temperature"))
        return device::Item::ModuleTemperature;
    return device::Item::Temperature;
}

} // namespace

// Each test builds its own Plan and Engine for every row, so rows share no state and can be run
// singly or in any order. The engine is driven through its public calls alone, without a port or a
// real clock.
class tst_PollEngine : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a slot with the suffix _data to fill the table for the slot of the same name,
    // then runs that slot once a row. The two names must stay in step, or the test would run
    // without its table.
    void poll_data();
    void poll();
    void blockReads_data();
    void blockReads();
    void statusWords_data();
    void statusWords();
    void engineOutcomes_data();
    void engineOutcomes();
    // Has no table and so runs once.
    void refusesWhatCannotBeRead();
};

// Each row is one whole poll. Its expected texts are built in the same order as the engine's
// calls, so a change in the order of requests shows in steps even where the counts stay equal.
void tst_PollEngine::poll_data()
{
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("types"); // none, first, until-known, given:NAME
    // Counted from one round's start to the next one's, not from a round's end.
    QTest::addColumn<int>("interval");  // ms
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("took"); // ms a transaction takes unless scripted
    // One token a transaction, in the order sent. Type reads take tokens too; channels not asked
    // take none. Transactions past the last token are answered "ok", so an empty script means that
    // everything succeeds.
    QTest::addColumn<QString>("script");
    // What was asked and when: t (type read) or s (sample), station.channel,
    // @ms; due: the next round's due time; done, or failed.
    QTest::addColumn<QString>("steps");
    // One word a sample, with "not-asked" for the channels passed over; type reads leave no word
    // here.
    QTest::addColumn<QString>("statuses"); // of the samples
    QTest::addColumn<QString>("samples");  // per station, countsText()
    QTest::addColumn<QString>("typeReads");
    QTest::addColumn<QString>("units"); // per station and channel at the end; "-" no unit

    // clang-format off
    // The console's trend of channel temperatures.
    QTest::newRow("console: temperatures, rounds from their start")
        << "1" << "1,2" << "temperature" << "none" << 1000 << 3 << 100 << ""
        << "s1.1@0 s1.2@100 due1000 s1.1@1000 s1.2@1100 due2000 s1.1@2000 s1.2@2100 done"
        << "ok ok ok ok ok ok" << "6/0/0/0/0/0/6" << "0/0/0/0/0/0/0" << "1.1=°C 1.2=°C";
    // Two reads of 700 ms end the round at 1400, past the 1000 it was due. The next round is due
    // at 1400 itself, and the one after counts from there: 2400 has passed by 2800, so it is due
    // at 2800. The missed times are not made up.
    QTest::newRow("console: rounds longer than the interval, no backlog")
        << "1" << "1,2" << "temperature" << "none" << 1000 << 3 << 700 << ""
        << "s1.1@0 s1.2@700 due1400 s1.1@1400 s1.2@2100 due2800 s1.1@2800 s1.2@3500 done"
        << "ok ok ok ok ok ok" << "6/0/0/0/0/0/6" << "0/0/0/0/0/0/0" << "1.1=°C 1.2=°C";
    // The first round ends at 1500 + 100 = 1600, so the second starts then. The third is due at
    // 1600 + 1000 = 2600, not at 2000: the interval counts from the late start.
    QTest::newRow("console: one long wait, the next round at once, then back in step")
        << "1" << "1,2" << "temperature" << "none" << 1000 << 3 << 100 << "crc+1500"
        << "s1.1@0 s1.2@1500 due1600 s1.1@1600 s1.2@1700 due2600 s1.1@2600 s1.2@2700 done"
        << "bad-reply ok ok ok ok ok" << "5/0/1/0/0/0/6" << "0/0/0/0/0/0/0" << "1.1=°C 1.2=°C";
    // The silence ends at 150 and the second channel is passed over at that same time, taking no
    // token: the script has three tokens for four samples. The due time stays at 1000.
    QTest::newRow("console: a silent module, the round's other channels not asked")
        << "1" << "1,2" << "temperature" << "none" << 1000 << 2 << 100 << "none+150 ok ok"
        << "s1.1@0 n1.2-2@150 due1000 s1.1@1000 s1.2@1100 done"
        << "no-reply not-asked ok ok" << "2/1/0/0/0/0/3/n1" << "0/0/0/0/0/0/0" << "1.1=°C 1.2=°C";
    // With no interval the due time is the time the round ended, so the clock moves by the
    // transactions alone.
    QTest::newRow("console: interval 0, each round at once")
        << "1" << "4" << "temperature" << "none" << 0 << 3 << 100 << ""
        << "s1.4@0 due100 s1.4@100 due200 s1.4@200 done"
        << "ok ok ok" << "3/0/0/0/0/0/3" << "0/0/0/0/0/0/0" << "1.4=°C";
    // A type can take the unit away even from a temperature: the channel of 0~1V ends with none,
    // the one of PT100 keeps °C. A single round has no due step before done.
    QTest::newRow("console: temperatures with their types read first")
        << "1" << "1,2" << "temperature" << "first" << 1000 << 1 << 100 << "ok:PT100 ok:0~1V"
        << "t1.1@0 t1.2@100 s1.1@200 s1.2@300 done"
        << "ok ok" << "2/0/0/0/0/0/2" << "2/0/0/0/0/0/2" << "1.1=°C 1.2=-";
    // The type reads take 200 ms before the first sample, so the second round is due at 200 + 1000
    // = 1200. Counting from the start of the poll would give 1000.
    QTest::newRow("console: converter values, types first, rounds from the first sample")
        << "1" << "1,2" << "converter" << "first" << 1000 << 2 << 100 << "ok:K ok:4~20mA"
        << "t1.1@0 t1.2@100 s1.1@200 s1.2@300 due1200 s1.1@1200 s1.2@1300 done"
        << "ok ok ok ok" << "4/0/0/0/0/0/4" << "2/0/0/0/0/0/2" << "1.1=- 1.2=mA";
    // With types read first, no sample is asked until all types are known; one silent type read
    // therefore ends the poll with failed() set and the sample counts at zero.
    QTest::newRow("console: a type unread ends the poll")
        << "1" << "1,2" << "converter" << "first" << 1000 << 2 << 100 << "ok:K none"
        << "t1.1@0 t1.2@100 failed"
        << "" << "0/0/0/0/0/0/0" << "1/1/0/0/0/0/2" << "1.1=- 1.2=-";
    // The reply did arrive with data, so it counts as good, yet without a type the poll cannot go
    // on.
    QTest::newRow("console: a type read that names no type ends the poll")
        << "1" << "3" << "converter" << "first" << 1000 << 2 << 100 << "inv"
        << "t1.3@0 failed" << "" << "0/0/0/0/0/0/0" << "1/0/0/0/0/0/1" << "1.3=-";
    // One channel a round keeps a silence from skipping anything, so all seven outcomes are met.
    // Good is 3 because "inv" and "undec" are replies with data too, though their statuses are not
    // "ok".
    QTest::newRow("console: every outcome's status and count")
        << "1" << "1" << "temperature" << "none" << 1000 << 7 << 100
        << "ok none crc exc mis inv undec"
        << "s1.1@0 due1000 s1.1@1000 due2000 s1.1@2000 due3000 s1.1@3000 due4000 s1.1@4000 "
           "due5000 s1.1@5000 due6000 s1.1@6000 done"
        << "ok no-reply bad-reply exception bad-reply invalid bad-reply" << "3/1/1/1/1/0/7"
        << "0/0/0/0/0/0/0" << "1.1=°C";

    // The client's poll.
    QTest::newRow("client: temperatures of several stations, types asked until known")
        << "1,2" << "1" << "temperature" << "until-known" << 1000 << 2 << 100
        << "crc ok ok:PT100 ok ok:4~20mA ok ok"
        << "t1.1@0 s1.1@100 t2.1@200 s2.1@300 due1000 t1.1@1000 s1.1@1100 s2.1@1200 done"
        << "ok ok ok ok" << "2/0/0/0/0/0/2 2/0/0/0/0/0/2" << "1/0/1/0/0/0/2 1/0/0/0/0/0/1"
        << "1.1=- 2.1=°C";
    // Station 2 stays silent at 400 for 1000 ms, and both its channels are passed over at 1400,
    // the one whose type was being asked included. Two such rounds make n4 and two unanswered type
    // reads. In the last round it answers, and its types are read then. Stations 1 and 3, whose
    // types are known by then, are asked for samples alone.
    QTest::newRow("client: a silent station costs one read a round, its types read once it answers")
        << "1,2,3" << "1,2" << "temperature" << "until-known" << 1000 << 3 << 100
        << "ok:PT100 ok ok:PT100 ok none+1000 ok:K ok ok:K ok "
           "ok ok none+1000 ok ok "
           "ok ok ok:PT100 ok ok:0~1V ok ok ok"
        << "t1.1@0 s1.1@100 t1.2@200 s1.2@300 t2.1@400 n2.1-2@1400 t3.1@1400 s3.1@1500 t3.2@1600 "
           "s3.2@1700 due1800 s1.1@1800 s1.2@1900 t2.1@2000 n2.1-2@3000 s3.1@3000 s3.2@3100 "
           "due3200 s1.1@3200 s1.2@3300 t2.1@3400 s2.1@3500 t2.2@3600 s2.2@3700 s3.1@3800 "
           "s3.2@3900 done"
        << "ok ok not-asked not-asked ok ok ok ok not-asked not-asked ok ok ok ok ok ok ok ok"
        << "6/0/0/0/0/0/6 2/0/0/0/0/0/2/n4 6/0/0/0/0/0/6"
        << "2/0/0/0/0/0/2 2/2/0/0/0/0/4 2/0/0/0/0/0/2"
        << "1.1=°C 1.2=°C 2.1=°C 2.2=- 3.1=°C 3.2=°C";
    // An exception or a mismatch to the type read shows that the station is there, so the sample
    // is still asked in that round, unlike after a silence. The type is asked again next round,
    // and °C stands as long as it is unknown.
    QTest::newRow("client: a type never read leaves the channel a thermometer's")
        << "3" << "2" << "temperature" << "until-known" << 500 << 2 << 50 << "exc none mis ok"
        << "t3.2@0 s3.2@50 due500 t3.2@500 s3.2@550 done"
        << "no-reply ok" << "1/1/0/0/0/0/2" << "0/0/0/1/1/0/2" << "3.2=°C";
    // The types of all stations are read before the first sample of any. Station 2's "inv" counts
    // as good, hence 2 good beside the statuses "ok invalid".
    QTest::newRow("client: converter values of several stations, types first")
        << "1,2" << "1,2" << "converter" << "first" << 1000 << 1 << 100
        << "ok:K ok:0~20mA ok:±15mV ok:PT100 ok crc ok inv"
        << "t1.1@0 t1.2@100 t2.1@200 t2.2@300 s1.1@400 s1.2@500 s2.1@600 s2.2@700 done"
        << "ok bad-reply ok invalid" << "1/0/1/0/0/0/2 2/0/0/0/0/0/2"
        << "2/0/0/0/0/0/2 2/0/0/0/0/0/2" << "1.1=- 1.2=mA 2.1=mV 2.2=-";
    // The type comes with the plan, so the unit is mA without a type read.
    QTest::newRow("client: a type given, nothing read first")
        << "1" << "3" << "converter" << "given:4~20mA" << 1000 << 1 << 100 << ""
        << "s1.3@0 done" << "ok" << "1/0/0/0/0/0/1" << "0/0/0/0/0/0/0" << "1.3=mA";
    // The channel is -1 throughout, and the step and its unit are filed under the one entry of the
    // channel list.
    QTest::newRow("client: an item of the module")
        << "5" << "m" << "module-temperature" << "none" << 500 << 2 << 100 << ""
        << "s5.m@0 due500 s5.m@500 done" << "ok ok" << "2/0/0/0/0/0/2" << "0/0/0/0/0/0/0"
        << "5.m=°C";
    // All three fall under the count "other" and still count as requests. None of them ends the
    // poll: the rounds go on as planned.
    QTest::newRow("client: the port lost, interrupted, anything else")
        << "1" << "1" << "temperature" << "none" << 1000 << 3 << 100 << "port intr err"
        << "s1.1@0 due1000 s1.1@1000 due2000 s1.1@2000 done"
        << "port-error interrupted error" << "0/0/0/0/0/3/3" << "0/0/0/0/0/0/0" << "1.1=°C";
    // clang-format on
}

// Plays the engine's caller: ask next(), report sent(), move the clock on by the transaction's
// time, report answer(), until Done. The engine is handed the time at each call of next(), so the
// variable now is the whole clock.
void tst_PollEngine::poll()
{
    QFETCH(QString, stations);
    QFETCH(QString, channels);
    QFETCH(QString, item);
    QFETCH(QString, types);
    QFETCH(int, interval);
    QFETCH(int, rounds);
    QFETCH(int, took);
    QFETCH(QString, script);

    Plan plan;
    plan.stations = numbers(stations, 0);
    plan.channels = numbers(channels, 1);
    plan.item = itemNamed(item);
    plan.interval = milliseconds(interval);
    plan.rounds = rounds;
    // "none" leaves the plan's type settings as they are. "given:" sets the index of the type
    // named after those six characters and leaves typeReads alone, so no type is asked.
    if (types == QLatin1String("first"))
        plan.typeReads = TypeReads::First;
    else if (types == QLatin1String("until-known"))
        plan.typeReads = TypeReads::UntilKnown;
    else if (types.startsWith(QLatin1String("given:")))
        plan.inputType = typeNamed(types.mid(6));
    Engine engine(plan);
    // An engine with an error gives Done at once, which would otherwise show up as a puzzling
    // difference in the steps.
    QVERIFY(engine.error().isEmpty());

    const QStringList tokens = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Moves on once a transaction; round ends and channels passed over leave it where it is.
    int next = 0;
    Time now{0};
    QStringList steps, statuses;
    // Bounds the loop in case the engine never gives Done. The steps would then lack their last
    // word and the comparison below would fail instead of the test hanging.
    for (int guard = 0; guard < 100; ++guard) {
        const Step step = engine.next(now);
        // Done ends a completed poll and a given-up one alike; failed() tells them apart.
        if (step.kind == Step::Kind::Done) {
            steps << (engine.failed() ? QStringLiteral("failed") : QStringLiteral("done"));
            break;
        }
        if (step.kind == Step::Kind::RoundEnd) {
            steps << QStringLiteral("due%1").arg(ms(step.due));
            // The larger of the two keeps the clock from going back should the due time already
            // have passed.
            now = std::max(now, step.due); // slept until due
            continue;
        }
        if (step.kind == Step::Kind::NotAsked) {
            // Nothing sent; the same step until passed.
            steps << QStringLiteral("%1@%2").arg(notAskedText(step, plan)).arg(ms(now));
            // The later time is a probe and does not move now: the step must stay the same even
            // when the engine is asked again 5 seconds on.
            QCOMPARE(int(engine.next(now + milliseconds(5000)).kind), int(Step::Kind::NotAsked));
            QVERIFY(engine.silent(step.stationIndex));
            // skip() is the call that gets past this step, in the place of sent() and answer(). It
            // hands back one status for each channel passed over.
            const QList<device::ReadStatus> each = engine.skip();
            QCOMPARE(each.size(), step.channelCount);
            for (const device::ReadStatus st : each)
                statuses << device::statusWord(st);
            continue;
        }
        const bool typeRead = step.kind == Step::Kind::TypeRead;
        steps << QStringLiteral("%1%2@%3")
                     .arg(typeRead ? QStringLiteral("t") : QStringLiteral("s"),
                          where(step.station, step.channel))
                     .arg(ms(now));
        // The request is the device layer's read of what the step asks.
        const device::Built built = device::readRequest(
            typeRead ? device::Item::InputType : plan.item, quint8(step.station), step.channel);
        // Checked first, because the next line reads through it.
        QVERIFY(built.request);
        // Compares the frames byte for byte, so station, item and channel are all checked at once.
        QCOMPARE(step.request.frame(), built.request->frame());
        // The step names a station both by its address and by its place in the plan: station 5
        // alone in the list has index 0. The counts and units below are asked for by place.
        QCOMPARE(step.station, plan.stations.at(step.stationIndex));
        QCOMPARE(step.channel, plan.channels.at(step.channelIndex));
        // Until answered, the same step is given again, whatever the time.
        const Step again = engine.next(now + milliseconds(5000));
        // Asking twice must not use up the step, or a caller that looks again before sending would
        // lose a request.
        QCOMPARE(int(again.kind), int(step.kind));
        QCOMPARE(again.request.frame(), step.request.frame());

        // The token is taken after the repeated next() above, once for the one transaction. Past
        // the end of the script the default "ok" applies.
        const Scripted s = scripted(tokens.value(next++, QStringLiteral("ok")));
        // Goes between next() and answer(), as a real transaction would, and before the clock
        // moves.
        engine.sent();
        // The clock moves before the next call of next(), so a step's @ms is the time at which the
        // transaction before it ended.
        now += s.took.value_or(milliseconds(took));
        const device::ReadStatus status = engine.answer(s.outcome, s.type);
        // A type read yields no sample; its status is left out and its result is seen in the
        // counts and units.
        if (!typeRead)
            statuses << device::statusWord(status);
    }
    // QTEST compares with the row's column of that name and leaves the function on a difference.
    // The steps come first because a wrong order of requests explains most differences further
    // down.
    QTEST(steps.join(QLatin1Char(' ')), "steps");
    QTEST(statuses.join(QLatin1Char(' ')), "statuses");

    QStringList samples, typeReads, units;
    for (int s = 0; s < plan.stations.size(); ++s) {
        samples << countsText(engine.sampleCounts(s));
        typeReads << countsText(engine.typeReadCounts(s));
        // The station's total must be its samples and its type reads together. For the station
        // silent in two rounds, 2/0/0/0/0/0/2 and 2/2/0/0/0/0/4 make 4/2/0/0/0/0/6. The samples
        // not asked are taken out first, since counts() leaves them out.
        Counts all = engine.sampleCounts(s);
        all += engine.typeReadCounts(s);
        all.notAsked = 0; // no transaction
        QCOMPARE(countsText(engine.counts(s)), countsText(all));
        for (int c = 0; c < plan.channels.size(); ++c) {
            // An empty symbol means no unit and is shown as "-". The symbol is read as UTF-8 for
            // the sake of the degree sign.
            const char* symbol = device::unitSymbol(engine.unit(s, c));
            units << where(plan.stations[s], plan.channels[c]) + QLatin1Char('=') +
                         (*symbol ? QString::fromUtf8(symbol) : QStringLiteral("-"));
            // A reply of the item is decoded under the type known.
            const int type = engine.inputType(s, c);
            const device::Context context = engine.context(s, c);
            // The context must hold a type exactly when the engine knows one; an unknown type is
            // an empty optional, not a made-up code.
            QCOMPARE(context.inputTypeCode.has_value(), type >= 0);
            // The engine keeps an index while the context carries the device's code, so the one is
            // translated through the table before comparing.
            if (type >= 0)
                QCOMPARE(*context.inputTypeCode, device::InputTypes[type].code);
        }
    }
    QTEST(samples.join(QLatin1Char(' ')), "samples");
    QTEST(typeReads.join(QLatin1Char(' ')), "typeReads");
    QTEST(units.join(QLatin1Char(' ')), "units");
}

// The steps here carry no times; what matters is which requests are sent. The state of block reads
// is found out by the first telling answer and kept for each station.
void tst_PollEngine::blockReads_data()
{
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("types"); // none, first, until-known
    QTest::addColumn<int>("rounds");
    // One token a transaction as in poll(); "data:A,B,…" a block's normal
    // reply whose channels decode as A, B, … ("ok" alone: every one a reading).
    QTest::addColumn<QString>("script");
    // b1.1-4 a block read of station 1's CH1..CH4; t and s as in poll().
    QTest::addColumn<QString>("steps");
    // A block's single answer gives one word for each of its channels.
    QTest::addColumn<QString>("statuses"); // of the samples, a channel each
    // Differs from the column "all" by what is counted: four channels read in three blocks are 12
    // samples but 3 transactions.
    QTest::addColumn<QString>("samples");  // per station, countsText(), a channel a sample
    QTest::addColumn<QString>("all");      // per station, every transaction
    // "off" where the plan's channels allow no block, "unknown" before a telling answer, then
    // "used" or "refused".
    QTest::addColumn<QString>("blocks");   // per station at the end
    QTest::addColumn<QString>("units");

    // clang-format off
    QTest::newRow("answered: one request a round")
        << "1" << "1,2,3,4" << "temperature" << "none" << 3 << "ok ok ok"
        << "b1.1-4 due b1.1-4 due b1.1-4 done"
        << "ok ok ok ok ok ok ok ok ok ok ok ok" << "12/0/0/0/0/0/12" << "3/0/0/0/0/0/3"
        << "used" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C";
    // The refused block costs one extra request and no sample: the channels are read singly in the
    // same round. So the samples show 8 good, while all transactions are those 8 and the
    // exception, 9 in all. The second round sends no block.
    QTest::newRow("refused: single reads from that round on")
        << "1" << "1,2,3,4" << "temperature" << "none" << 2 << "exc"
        << "b1.1-4 s1.1 s1.2 s1.3 s1.4 due s1.1 s1.2 s1.3 s1.4 done"
        << "ok ok ok ok ok ok ok ok" << "8/0/0/0/0/0/8" << "8/0/0/0/1/0/9"
        << "refused" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C";
    // A reply that does not fit the block counts like a refusal. The block begins at the plan's
    // first channel, here CH2.
    QTest::newRow("answered wrongly: single reads")
        << "1" << "2,3" << "temperature" << "none" << 2 << "mis"
        << "b1.2-3 s1.2 s1.3 due s1.2 s1.3 done"
        << "ok ok ok ok" << "4/0/0/0/0/0/4" << "4/0/0/1/0/0/5" << "refused" << "1.2=°C 1.3=°C";
    // Silence fails all four samples without single reads after it, and the state stays unknown,
    // so the next round tries the block again. One unanswered transaction makes four unanswered
    // samples.
    QTest::newRow("no reply says nothing: the block asked again")
        << "1" << "1,2,3,4" << "temperature" << "none" << 2 << "none ok"
        << "b1.1-4 due b1.1-4 done"
        << "no-reply no-reply no-reply no-reply ok ok ok ok" << "4/4/0/0/0/0/8"
        << "1/1/0/0/0/0/2" << "used" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C";
    // The first round's two samples fail with the block and are not read singly. The exception in
    // the second round settles the question, and both channels are read at once: 2 good, 1 wrong
    // CRC and 1 exception in 4 transactions.
    QTest::newRow("a wrong CRC says nothing, a refusal later does")
        << "1" << "1,2" << "temperature" << "none" << 2 << "crc exc"
        << "b1.1-2 due b1.1-2 s1.1 s1.2 done"
        << "bad-reply bad-reply ok ok" << "2/0/2/0/0/0/4" << "2/0/1/0/1/0/4"
        << "refused" << "1.1=°C 1.2=°C";
    // After one good block the station is known to support it, so a later exception is about the
    // data: it becomes the status of both samples, and the next round asks the block again.
    QTest::newRow("an exception once the block was answered fails the samples")
        << "1" << "1,2" << "temperature" << "none" << 3 << "ok exc ok"
        << "b1.1-2 due b1.1-2 due b1.1-2 done"
        << "ok ok exception exception ok ok" << "4/0/0/0/2/0/6" << "2/0/0/0/1/0/3"
        << "used" << "1.1=°C 1.2=°C";
    // The transaction is one good reply, and all four samples count as good because data came for
    // each, whatever it decodes to.
    QTest::newRow("each channel of the reply its own status")
        << "1" << "1,2,3,4" << "temperature" << "none" << 1 << "data:ok,inv,undec,ok"
        << "b1.1-4 done"
        << "ok invalid bad-reply ok" << "4/0/0/0/0/0/4" << "1/0/0/0/0/0/1"
        << "used" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C";
    // Station 2's refusal changes nothing for the others, and station 3's silence leaves it open
    // until the second round.
    QTest::newRow("several stations, each found out on its own")
        << "1,2,3" << "1,2" << "temperature" << "none" << 2 << "ok exc ok ok none ok ok ok ok"
        << "b1.1-2 b2.1-2 s2.1 s2.2 b3.1-2 due b1.1-2 s2.1 s2.2 b3.1-2 done"
        << "ok ok ok ok no-reply no-reply ok ok ok ok ok ok"
        << "4/0/0/0/0/0/4 4/0/0/0/0/0/4 2/2/0/0/0/0/4"
        << "2/0/0/0/0/0/2 4/0/0/0/1/0/5 1/1/0/0/0/0/2" << "used refused used"
        << "1.1=°C 1.2=°C 2.1=°C 2.2=°C 3.1=°C 3.2=°C";
    // A block covers a run of neighbouring channels, so CH1 and CH3 turn it off from the start,
    // without a trial request.
    QTest::newRow("channels not consecutive: single reads")
        << "1" << "1,3" << "temperature" << "none" << 1 << ""
        << "s1.1 s1.3 done" << "ok ok" << "2/0/0/0/0/0/2" << "2/0/0/0/0/0/2"
        << "off" << "1.1=°C 1.3=°C";
    QTest::newRow("one channel: a single read")
        << "1" << "2" << "temperature" << "none" << 1 << ""
        << "s1.2 done" << "ok" << "1/0/0/0/0/0/1" << "1/0/0/0/0/0/1" << "off" << "1.2=°C";
    QTest::newRow("an item of the module: a single read")
        << "1" << "m" << "module-temperature" << "none" << 1 << ""
        << "s1.m done" << "ok" << "1/0/0/0/0/0/1" << "1/0/0/0/0/0/1" << "off" << "1.m=°C";
    // A wrong CRC to a type read does not hold back the block. In the second round the type still
    // missing is asked for again, and the one already known is not.
    QTest::newRow("types until known, each asked before the block")
        << "1" << "1,2" << "temperature" << "until-known" << 2 << "ok:PT100 crc ok ok:0~1V ok"
        << "t1.1 t1.2 b1.1-2 due t1.2 b1.1-2 done"
        << "ok ok ok ok" << "4/0/0/0/0/0/4" << "4/0/1/0/0/0/5" << "used" << "1.1=°C 1.2=-";
    // The first type read's silence saves the other three type reads and the block. It also leaves
    // station 1's block reads unknown, since no block was ever sent there.
    QTest::newRow("a silent station: its other types and its block not asked in that round")
        << "1,2" << "1,2,3,4" << "temperature" << "until-known" << 2
        << "none ok:PT100 ok:PT100 ok:PT100 ok:PT100 ok none ok"
        << "t1.1 n1.1-4 t2.1 t2.2 t2.3 t2.4 b2.1-4 due t1.1 n1.1-4 b2.1-4 done"
        << "not-asked not-asked not-asked not-asked ok ok ok ok "
           "not-asked not-asked not-asked not-asked ok ok ok ok"
        << "0/0/0/0/0/0/0/n8 8/0/0/0/0/0/8" << "0/2/0/0/0/0/2 6/0/0/0/0/0/6"
        << "unknown used" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C 2.1=°C 2.2=°C 2.3=°C 2.4=°C";
    // The silence falls on the first single read of the second round, so three channels are passed
    // over. The six transactions are the refused block, four good reads and the silent one.
    QTest::newRow("single reads after a refusal: a silent channel ends its station's round")
        << "1" << "1,2,3,4" << "temperature" << "none" << 2 << "exc ok ok ok ok none"
        << "b1.1-4 s1.1 s1.2 s1.3 s1.4 due s1.1 n1.2-4 done"
        << "ok ok ok ok no-reply not-asked not-asked not-asked" << "4/1/0/0/0/0/5/n3"
        << "4/1/0/0/1/0/6" << "refused" << "1.1=°C 1.2=°C 1.3=°C 1.4=°C";
    // The types read before the block stay known after its refusal: 2 type reads, 1 block and 2
    // single reads make the 5 transactions.
    QTest::newRow("types until known, the refused block's channels not asked again")
        << "1" << "1,2" << "temperature" << "until-known" << 1 << "ok:PT100 ok:K exc"
        << "t1.1 t1.2 b1.1-2 s1.1 s1.2 done"
        << "ok ok" << "2/0/0/0/0/0/2" << "4/0/0/0/1/0/5" << "refused" << "1.1=°C 1.2=°C";
    // Six transactions carry eight samples: four type reads before the first round, then a block a
    // round.
    QTest::newRow("converter values: types first, then the blocks")
        << "1" << "1,2,3,4" << "converter" << "first" << 2
        << "ok:K ok:4~20mA ok:0~1V ok:PT100 ok ok"
        << "t1.1 t1.2 t1.3 t1.4 b1.1-4 due b1.1-4 done"
        << "ok ok ok ok ok ok ok ok" << "8/0/0/0/0/0/8" << "6/0/0/0/0/0/6"
        << "used" << "1.1=- 1.2=mA 1.3=V 1.4=-";
    // A lost port tells nothing about the station, so the block is tried again and found usable
    // once the port is back.
    QTest::newRow("the port lost: every channel's sample")
        << "1" << "1,2" << "temperature" << "none" << 2 << "port ok"
        << "b1.1-2 due b1.1-2 done"
        << "port-error port-error ok ok" << "2/0/0/0/0/2/4" << "1/0/0/0/0/1/2"
        << "used" << "1.1=°C 1.2=°C";
    // clang-format on
}

// The same round of calls as in poll(), with answerBlock() in the place of answer() where the step
// is a block. The repeated calls of next() are left to poll().
void tst_PollEngine::blockReads()
{
    QFETCH(QString, stations);
    QFETCH(QString, channels);
    QFETCH(QString, item);
    QFETCH(QString, types);
    QFETCH(int, rounds);
    QFETCH(QString, script);

    Plan plan;
    plan.stations = numbers(stations, 0);
    plan.channels = numbers(channels, 1);
    plan.item = itemNamed(item);
    plan.interval = milliseconds(1000);
    plan.rounds = rounds;
    // Permits block reads; whether a station gets them is still decided by its channels and its
    // answers.
    plan.blockReads = true;
    if (types == QLatin1String("first"))
        plan.typeReads = TypeReads::First;
    else if (types == QLatin1String("until-known"))
        plan.typeReads = TypeReads::UntilKnown;
    Engine engine(plan);
    QVERIFY(engine.error().isEmpty());

    const QStringList tokens = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int next = 0;
    Time now{0};
    QStringList steps, statuses;
    for (int guard = 0; guard < 100; ++guard) {
        const Step step = engine.next(now);
        if (step.kind == Step::Kind::Done) {
            steps << (engine.failed() ? QStringLiteral("failed") : QStringLiteral("done"));
            break;
        }
        if (step.kind == Step::Kind::RoundEnd) {
            steps << QStringLiteral("due");
            now = std::max(now, step.due);
            continue;
        }
        if (step.kind == Step::Kind::NotAsked) {
            steps << notAskedText(step, plan);
            for (const device::ReadStatus st : engine.skip())
                statuses << device::statusWord(st);
            continue;
        }
        const bool typeRead = step.kind == Step::Kind::TypeRead;
        // Taken before the kind of request is looked at, because a block uses up one token just as
        // a single read does.
        const QString token = tokens.value(next++, QStringLiteral("ok"));
        engine.sent();
        // Ten milliseconds keep every round here far below the interval of 1000.
        now += milliseconds(10);
        if (step.isBlock()) {
            // The channel counts from 0, so adding the count gives the last one as typed: 0 + 4 =
            // 4. This holds because a block's channels are consecutive.
            const int last = step.channel + step.channelCount;
            steps << QStringLiteral("b%1-%2").arg(where(step.station, step.channel)).arg(last);
            // A block spans the plan's whole channel list, not a part of it.
            QCOMPARE(step.channelIndex, 0);
            QCOMPARE(step.channelCount, int(plan.channels.size()));
            // The device layer's block read of the station's channels.
            const device::Built built = device::blockReadRequest(plan.item, quint8(step.station),
                                                                 step.channel, step.channelCount);
            QVERIFY(built.request);
            QCOMPARE(step.request.frame(), built.request->frame());
            QList<Outcome> each;
            Outcome transaction;
            // The transaction itself is a good reply here; the words after the five characters of
            // "data:" say how each channel's value decodes.
            if (token.startsWith(QLatin1String("data:"))) {
                transaction = Outcome::Reading;
                for (const QString& t : token.mid(5).split(QLatin1Char(',')))
                    each << scripted(t).outcome;
            } else {
                // A failed transaction goes to the engine with an empty list, as there is no data
                // to judge channel by channel.
                transaction = scripted(token).outcome;
                if (transaction == Outcome::Reading)
                    each = QList<Outcome>(step.channelCount, Outcome::Reading);
            }
            // A refusal returns no statuses, since the single reads that follow will supply them;
            // a silence returns one for each channel. The expected statuses depend on this.
            for (const device::ReadStatus st : engine.answerBlock(transaction, each))
                statuses << device::statusWord(st);
            continue;
        }
        steps << QStringLiteral("%1%2").arg(typeRead ? QStringLiteral("t") : QStringLiteral("s"),
                                            where(step.station, step.channel));
        const device::Built built = device::readRequest(
            typeRead ? device::Item::InputType : plan.item, quint8(step.station), step.channel);
        QCOMPARE(step.request.frame(), built.request->frame());
        // A "+ms" in the token would be read but has no effect here.
        const Scripted sc = scripted(token);
        const device::ReadStatus status = engine.answer(sc.outcome, sc.type);
        if (!typeRead)
            statuses << device::statusWord(status);
    }
    QTEST(steps.join(QLatin1Char(' ')), "steps");
    QTEST(statuses.join(QLatin1Char(' ')), "statuses");

    static const QHash<BlockReads, QString> blockWords{{BlockReads::Off, "off"},
                                                       {BlockReads::Unknown, "unknown"},
                                                       {BlockReads::Used, "used"},
                                                       {BlockReads::Refused, "refused"}};
    QStringList samples, all, blocks, units;
    for (int s = 0; s < plan.stations.size(); ++s) {
        samples << countsText(engine.sampleCounts(s));
        // The total, in which a block is one request. It can be smaller than the samples' count or
        // larger, as after a refusal.
        all << countsText(engine.counts(s));
        blocks << blockWords.value(engine.blockReads(s));
        for (int c = 0; c < plan.channels.size(); ++c) {
            const char* symbol = device::unitSymbol(engine.unit(s, c));
            units << where(plan.stations[s], plan.channels[c]) + QLatin1Char('=') +
                         (*symbol ? QString::fromUtf8(symbol) : QStringLiteral("-"));
        }
    }
    QTEST(samples.join(QLatin1Char(' ')), "samples");
    QTEST(all.join(QLatin1Char(' ')), "all");
    QTEST(blocks.join(QLatin1Char(' ')), "blocks");
    QTEST(units.join(QLatin1Char(' ')), "units");
}

// Covers what poll() cannot script, such as Foreign, and pins the words that the other tables rely
// on.
void tst_PollEngine::statusWords_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("word");
    // About data having come, not about its being usable: an invalid or undecodable value is good
    // here though its word is not "ok".
    QTest::addColumn<bool>("good"); // counted as a reply with data
    QTest::newRow("reading") << int(Outcome::Reading) << "ok" << true;
    QTest::newRow("invalid") << int(Outcome::Invalid) << "invalid" << true;
    QTest::newRow("undecodable") << int(Outcome::Undecodable) << "bad-reply" << true;
    QTest::newRow("no reply") << int(Outcome::NoReply) << "no-reply" << false;
    QTest::newRow("wrong CRC") << int(Outcome::BadCrc) << "bad-reply" << false;
    QTest::newRow("not the answer") << int(Outcome::Mismatch) << "bad-reply" << false;
    QTest::newRow("another station's frame") << int(Outcome::Foreign) << "bad-reply" << false;
    QTest::newRow("exception") << int(Outcome::Exception) << "exception" << false;
    QTest::newRow("port lost") << int(Outcome::PortError) << "port-error" << false;
    QTest::newRow("interrupted") << int(Outcome::Interrupted) << "interrupted" << false;
    QTest::newRow("not asked") << int(Outcome::NotAsked) << "not-asked" << false;
    QTest::newRow("anything else") << int(Outcome::Error) << "error" << false;
}

void tst_PollEngine::statusWords()
{
    QFETCH(int, outcome);
    QFETCH(QString, word);
    QFETCH(bool, good);
    // Goes from outcome to status to word, so a change in either mapping is caught.
    QCOMPARE(device::statusWord(statusOf(Outcome(outcome))), word);
    Counts c;
    c.count(Outcome(outcome));
    QCOMPARE(c.good, qint64(good ? 1 : 0));
    // The seven counters must add up to 1: an outcome that fell into none, or into two, would give
    // 0 or 2. The requests are not part of this sum.
    QCOMPARE(c.good + c.noReply + c.crcErrors + c.mismatched + c.exceptions + c.other + c.notAsked,
             qint64(1));
}

/// A frame with its CRC: `hex` ("01 03 02 00 FD").
static QByteArray framed(const char* hex)
{
    // Working out the CRC here lets a row show the message alone. The rows that need a wrong or
    // unfinished frame build their bytes without this function.
    return codec::appendCrc(QByteArray::fromHex(QByteArray(hex).replace(' ', "")));
}

// Two enums named Outcome meet here: L is what the link engine reports, polling::Outcome what the
// poll makes of it. The bytes matter as well, because the same report can lead to different
// outcomes.
void tst_PollEngine::engineOutcomes_data()
{
    using L = linking::Outcome;
    QTest::addColumn<int>("engine");  // linking::Outcome
    QTest::addColumn<int>("station"); // of the request
    QTest::addColumn<bool>("block");  // CH1-CH4's temperatures in one read, else CH1's
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome");    // polling::Outcome
    // Worked out from the outcome alone, so the rows of single reads have a value too.
    QTest::addColumn<QString>("blocks"); // what a block read found out from Unknown
    QTest::addColumn<QString>("counted");

    // Station 1, function 3, two bytes of data: the one register that was asked for.
    QTest::newRow("reply") << int(L::Reply) << 1 << false << framed("01 03 02 00 FD")
                           << int(Outcome::Reading) << "used"
                           << "good";
    // Eight bytes of data are the four registers of two bytes each that the block asked for.
    QTest::newRow("block's reply")
        << int(L::Reply) << 1 << true << framed("01 03 08 00 FD 00 FE 00 FF 01 00")
        << int(Outcome::Reading) << "used"
        << "good";
    // A request to station 0 accepts the reply of whichever station answers; the same difference
    // in address makes a reply to station 1 foreign.
    QTest::newRow("station 0 read answered by station 5")
        << int(L::Reply) << 0 << false << framed("05 03 02 00 FD") << int(Outcome::Reading)
        << "used"
        << "good";
    // Function 3 with its high bit set marks an exception; the last byte before the CRC is its
    // code.
    QTest::newRow("exception") << int(L::Exception) << 1 << true << framed("01 83 03")
                               << int(Outcome::Exception) << "refused"
                               << "exceptions";
    QTest::newRow("no reply") << int(L::NoReply) << 1 << true << QByteArray()
                              << int(Outcome::NoReply) << "unknown"
                              << "noReply";
    // Two bytes came, but the engine's report of no reply stands, and the start of a frame does
    // not count as a wrong CRC.
    QTest::newRow("a reply begun") << int(L::NoReply) << 1 << true << QByteArray::fromHex("0103")
                                   << int(Outcome::NoReply) << "unknown"
                                   << "noReply";
    QTest::newRow("wrong CRC") << int(L::BadCrc) << 1 << true
                               << QByteArray::fromHex("0103080000000000000000FFFF")
                               << int(Outcome::BadCrc) << "unknown"
                               << "crcErrors";
    QTest::newRow("collision is no reading")
        << int(L::Collision) << 1 << true << QByteArray::fromHex("F3A10C7E55019D2B66E0C4A8")
        << int(Outcome::BadCrc) << "unknown"
        << "crcErrors";
    // Each frame would pass its own CRC check, and station 0 would accept either. The report of a
    // collision must win, or one of them could be taken for the reading.
    QTest::newRow("collision of frames with right CRCs")
        << int(L::Collision) << 0 << false << framed("01 03 02 00 FD") + framed("02 03 02 00 FE")
        << int(Outcome::BadCrc) << "unknown"
        << "crcErrors";
    // Right station and function, but two bytes of data where eight were due. The addressed
    // station itself answered wrongly, so the block counts as refused.
    QTest::newRow("block answered with its first register")
        << int(L::Mismatch) << 1 << true << framed("01 03 02 00 FD") << int(Outcome::Mismatch)
        << "refused"
        << "mismatched";
    QTest::newRow("another function's reply")
        << int(L::Mismatch) << 1 << false << framed("01 04 02 00 FD") << int(Outcome::Mismatch)
        << "refused"
        << "mismatched";
    // It has the shape asked for, but station 2 sent it, so it says nothing about station 1's
    // blocks and the state stays unknown. It is still counted as mismatched.
    QTest::newRow("another station's block reply")
        << int(L::Mismatch) << 1 << true << framed("02 03 08 00 FD 00 FE 00 FF 01 00")
        << int(Outcome::Foreign) << "unknown"
        << "mismatched";
    // Station 2's exception must not turn off block reads for station 1.
    QTest::newRow("another station's exception")
        << int(L::Mismatch) << 1 << true << framed("02 83 03") << int(Outcome::Foreign) << "unknown"
        << "mismatched";
    // The client's engine judges by the reply's shape: a reply of that shape
    // that the request's check refuses is not taken as the reading.
    QTest::newRow("reply by shape under another station")
        << int(L::Reply) << 1 << false << framed("02 03 02 00 FD") << int(Outcome::Foreign)
        << "unknown"
        << "mismatched";
    QTest::newRow("line lost") << int(L::LineLost) << 1 << true << QByteArray()
                               << int(Outcome::PortError) << "unknown"
                               << "other";
    QTest::newRow("interrupted") << int(L::Interrupted) << 1 << true << QByteArray()
                                 << int(Outcome::Interrupted) << "unknown"
                                 << "other";
}

void tst_PollEngine::engineOutcomes()
{
    QFETCH(int, engine);
    QFETCH(int, station);
    QFETCH(bool, block);
    QFETCH(QByteArray, bytes);
    // Both requests start at channel index 0; the block asks for four channels, matching the eight
    // bytes of data in the rows.
    const device::Built built =
        block ? device::blockReadRequest(device::Item::Temperature, quint8(station), 0, 4)
              : device::readRequest(device::Item::Temperature, quint8(station), 0);
    QVERIFY(built.request);
    const Outcome o = polling::outcomeOf(linking::Outcome(engine), *built.request, bytes);
    QTEST(int(o), "outcome");

    static const QHash<BlockReads, QString> blockWords{{BlockReads::Unknown, "unknown"},
                                                       {BlockReads::Used, "used"},
                                                       {BlockReads::Refused, "refused"},
                                                       {BlockReads::Off, "off"}};
    // Starts from Unknown each time, the one state in which an exception is a refusal; poll cases
    // with a state already Used are in blockReads_data().
    QTEST(blockWords.value(blockReadsAfter(BlockReads::Unknown, o)), "blocks");

    Counts c;
    c.count(o);
    // Collects the name of every counter above zero, so an outcome counted twice would read
    // "good,other" and fail the comparison.
    const QList<QPair<QString, qint64>> counts{{"good", c.good},
                                               {"noReply", c.noReply},
                                               {"crcErrors", c.crcErrors},
                                               {"mismatched", c.mismatched},
                                               {"exceptions", c.exceptions},
                                               {"other", c.other}};
    QStringList counted;
    for (const auto& [name, n] : counts)
        if (n > 0)
            counted << name;
    QTEST(counted.join(QLatin1Char(',')), "counted");
}

void tst_PollEngine::refusesWhatCannotBeRead()
{
    Plan plan;
    plan.item = device::Item::Temperature;
    // Temperature belongs to a channel, and -1 stands for the module, so no request can be built
    // from this plan.
    plan.channels = {-1}; // a channel item without its channel
    Engine engine(plan);
    QVERIFY(!engine.error().isEmpty());
    // An engine with an error can still be asked: it gives Done at once instead of a step with an
    // unusable request.
    QCOMPARE(int(engine.next(Time(0)).kind), int(Step::Kind::Done));
    // failed() is about a poll that was given up on the way; a plan refused from the start is
    // reported through error() alone.
    QVERIFY(!engine.failed());
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(tst_PollEngine)
#include "tst_poll_engine.moc"
