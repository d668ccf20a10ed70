// Fuzz target of the verification plan reader: any bytes as a plan file.
//
// Properties: a file gives a plan or an error, never both and never neither;
// a file larger than the cap is refused; a plan written back reads as the
// same plan; a plan run against a module that never answers asks the module
// ID once, ends with the reason, and writes nothing.
#include "fuzzsupport.h"
#include "planfile.h"
#include "verify.h"

using namespace verify;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray file = in.rest();
    const ParsedPlan p = parsePlan(file);
    FUZZ_CHECK(p.plan.has_value() != !p.error.isEmpty(),
               QStringLiteral("plan and error: %1").arg(p.error));
    if (file.size() > MaxPlanFileSize)
        FUZZ_CHECK(!p.plan, QStringLiteral("a file of %1 bytes taken").arg(file.size()));
    if (!p.plan)
        return 0;
    const Plan& plan = *p.plan;
    FUZZ_CHECK(!plan.channels.isEmpty(), QStringLiteral("a plan without channels"));

    const QByteArray text = writePlan(plan);
    const ParsedPlan again = parsePlan(text);
    FUZZ_CHECK(
        again.plan,
        QStringLiteral("written plan refused: %1\n%2").arg(again.error, QString::fromUtf8(text)));
    FUZZ_CHECK(again.plan->channels.size() == plan.channels.size(),
               QStringLiteral("written plan has other channels"));
    for (int i = 0; i < plan.channels.size(); ++i) {
        const ChannelPlan& a = plan.channels[i];
        const ChannelPlan& b = again.plan->channels[i];
        FUZZ_CHECK(a.channel == b.channel && a.inputType == b.inputType && a.points == b.points &&
                       a.trimPoint == b.trimPoint && a.spanLow == b.spanLow &&
                       a.spanHigh == b.spanHigh,
                   QStringLiteral("CH%1 reads otherwise when written").arg(a.channel + 1));
    }
    FUZZ_CHECK(again.plan->samples == plan.samples && again.plan->settle == plan.settle &&
                   again.plan->trimAllowed == plan.trimAllowed,
               QStringLiteral("the plan's reading reads otherwise when written"));

    Run run(plan, 1, RunOptions{true});
    int sent = 0;
    while (!run.finished() && sent < 10) {
        const Action a = run.next();
        FUZZ_CHECK(a.kind == Action::Kind::Send && !a.request.isWrite(),
                   QStringLiteral("a silent module is asked something other than a read"));
        run.reply(QByteArray(), Millis(sent));
        ++sent;
    }
    FUZZ_CHECK(run.finished() && sent == 1,
               QStringLiteral("%1 requests to a silent module").arg(sent));
    FUZZ_CHECK(run.result().written.isEmpty() && run.result().overall == Verdict::NotDone,
               QStringLiteral("a silent module verified or written"));
    return 0;
}
