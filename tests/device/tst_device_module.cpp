/*
 * Checks the device request and reply code against a simulated module, with no serial line between
 * them. A request is built for an item, its frame goes straight to the module's handle, and the
 * reply is checked and decoded with the same request. One test compares the write limits with what
 * the module accepts, the other compares decoded readings with the module's registers.
 */
#include "reply.h"

#include "module.h"

#include <QtTest>

using namespace device;

// Lets Item be stored in a QVariant, which the data column and QFETCH need.
Q_DECLARE_METATYPE(device::Item)

namespace
{

/// A module at station 1 that has just been powered up.
sim::ModuleConfig config()
{
    sim::ModuleConfig c;
    // The read test looks at the registers after the reply was made, so values must not move in
    // between.
    c.drift = false;
    return c;
}

} // namespace

class tst_device_module : public QObject
{
    Q_OBJECT
private slots:
    void writeLimitsAsTheModuleJudges_data();
    void writeLimitsAsTheModuleJudges();
    void everyReadAnswered();
};

void tst_device_module::writeLimitsAsTheModuleJudges_data()
{
    QTest::addColumn<Item>("item");
    for (int k = 0; k < ItemCount; ++k) {
        // Read-only items get no row, as there is no write to judge.
        if (info(Item(k)).writable)
            QTest::newRow(info(Item(k)).name) << Item(k);
    }
}

// Requests are built with the Register limits, so values outside the Module limits can still reach
// the module and be refused by it.
void tst_device_module::writeLimitsAsTheModuleJudges()
{
    // What the module range says the module takes, the module echoes; what it
    // refuses, the module answers with exception 03.
    QFETCH(Item, item);
    const ItemInfo& i = info(item);
    // Both edges of the range and their outer neighbours are tried; repeated values do no harm.
    QList<qint64> values{i.min - 1, i.min, i.max, i.max + 1, 0, 1, 0x5AA5, 0xA55A};
    for (qint64 v = -300; v <= 300; ++v)
        values << v;
    int echoed = 0;
    for (const qint64 raw : values) {
        const Built b = writeRequest(item, 1, 2, raw, Limits::Register);
        if (!b)
            continue;
        // A new module for each value, so no earlier write can influence the verdict.
        sim::Module module(config());
        const sim::Outcome out = module.handle(b.request->frame(), sim::Millis(0));
        QVERIFY(out.reply);
        const bool takes = checkValue(item, raw, Limits::Module).kind == RequestError::Kind::None;
        const ReplyCheck check = checkReply(*b.request, *out.reply);
        const QString where = QStringLiteral("%1 = %2").arg(QLatin1String(i.name)).arg(raw);
        if (takes) {
            QVERIFY2(check == ReplyCheck::Data, qPrintable(where));
            // The echo holds 16 bits, so -1 comes back as 65535.
            QCOMPARE(echoedValue(*out.reply), std::optional<quint16>(quint16(raw)));
            ++echoed;
        } else {
            QVERIFY2(check == ReplyCheck::Exception, qPrintable(where));
            QCOMPARE(exceptionCode(*out.reply), std::optional<quint8>(0x03));
        }
    }
    // Without this, an item whose values were all skipped or refused would pass.
    QVERIFY(echoed > 0);
}

void tst_device_module::everyReadAnswered()
{
    // Every read of every channel is answered as its request asks, and its
    // value is the register the module holds.
    sim::ModuleConfig c = config();
    // Each channel gets a different type, so an answer taken from the wrong channel shows up in
    // the input type check.
    c.inputTypes = {{0x00, 0x10, 0x42, 0x23}};
    sim::Module module(c);
    module.setOpenSensor(1, true);
    for (int k = 0; k < ItemCount; ++k) {
        const Item item = Item(k);
        for (int ch = 0; ch < ChannelCount; ++ch) {
            const Built b = readRequest(item, 1, ch);
            // No request could be built for this item and channel, so there is nothing to send.
            if (!b)
                continue;
            const sim::Outcome out = module.handle(b.request->frame(), sim::Millis(0));
            QVERIFY(out.reply);
            QCOMPARE(checkReply(*b.request, *out.reply), ReplyCheck::Data);
            const Context context{module.inputTypeCode(ch)};
            const auto v = decode(*b.request, *out.reply, context);
            QVERIFY(v);
            const quint16 reg = b.request->reg;
            const ItemInfo& i = info(item);
            // An item of two registers is compared as one 32-bit value; for the others the
            // request's function decides which register table is read.
            if (i.count == 2)
                QCOMPARE(v->raw, qint64(*module.value32(reg)));
            else if (b.request->function == ReadInput)
                QCOMPARE(quint16(v->raw), *module.inputRegister(reg));
            else
                QCOMPARE(quint16(v->raw), *module.holdingRegister(reg));
            if (item == Item::Temperature)
                QCOMPARE(v->reading.validity, ch == 1 ? Validity::SensorOpen : Validity::Ok);
            // The decoded entry is an index into InputTypes, so it is the code found there that
            // must match.
            if (item == Item::InputType)
                QCOMPARE(InputTypes[v->entry].code, module.inputTypeCode(ch));
            if (item == Item::Converter && ch == 2)
                QVERIFY(v->signal && v->signal->ok() && v->signal->unit == Unit::Milliampere);
            // One pass is enough for an item that all channels share.
            if (!i.perChannel)
                break;
        }
    }
}

// No application object is needed, as the tests use neither timers nor events.
QTEST_APPLESS_MAIN(tst_device_module)
#include "tst_device_module.moc"
