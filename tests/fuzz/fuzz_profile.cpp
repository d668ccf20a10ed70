// Fuzz target of the profile reader: any bytes as a configuration file.
//
// Properties: a file gives settings or an error, never both and never
// neither; a file larger than the cap is refused; settings read from a file
// are written back to a file that reads as the same settings and writes as
// the same bytes; settings differ in nothing from themselves, and a plan
// from them to themselves writes nothing; a plan from them to a module whose
// settings were not read writes each named setting once, channel settings
// first, the line settings last and the restart word only after one of them.
#include "fuzzsupport.h"
#include "plan.h"

using namespace profile;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray file = in.rest();
    const Parsed p = parse(file);
    FUZZ_CHECK(p.settings.has_value() != !p.error.isEmpty(),
               QStringLiteral("settings and error: %1").arg(p.error));
    if (file.size() > MaxFileSize)
        FUZZ_CHECK(!p.settings, QStringLiteral("a file of %1 bytes taken").arg(file.size()));
    if (!p.settings)
        return 0;
    const Settings& s = *p.settings;

    const QByteArray text = write(s);
    const Parsed again = parse(text);
    FUZZ_CHECK(again.settings, QStringLiteral("written profile refused: %1\n%2")
                                   .arg(again.error, QString::fromUtf8(text)));
    FUZZ_CHECK(*again.settings == s,
               QStringLiteral("written profile reads otherwise:\n%1").arg(QString::fromUtf8(text)));
    FUZZ_CHECK(write(*again.settings) == text, QStringLiteral("written twice, not the same bytes"));

    FUZZ_CHECK(diff(s, s).isEmpty(), QStringLiteral("settings differ from themselves"));
    const Plan same = plan(s, s, 1);
    FUZZ_CHECK(!same || same.steps.isEmpty(), QStringLiteral("a plan to itself writes"));

    const Plan all = plan(s, Settings(), 1);
    if (!all)
        return 0;
    int lineSteps = 0;
    int order = 0; // 0 channels, 1 module, 2 line, 3 restart
    for (const Step& step : all.steps) {
        const int phase = step.isRestart()               ? 3
                          : isLineSetting(step.key.item) ? 2
                          : step.key.channel >= 0        ? 0
                                                         : 1;
        FUZZ_CHECK(phase >= order, QStringLiteral("%1 out of order").arg(path(step.key)));
        order = phase;
        lineSteps += phase == 2 ? 1 : 0;
        if (!step.isRestart())
            FUZZ_CHECK(s.value(step.key) == step.to,
                       QStringLiteral("%1 written as another value").arg(path(step.key)));
    }
    const bool restarts = !all.steps.isEmpty() && all.steps.last().isRestart();
    FUZZ_CHECK(int(all.steps.size()) == s.keys().size() + (restarts ? 1 : 0),
               QStringLiteral("not every named setting written once"));
    FUZZ_CHECK(restarts == (lineSteps > 0), QStringLiteral("restart without a line setting"));
    return 0;
}
