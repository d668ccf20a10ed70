/*
 * Sends requests built by the device code to a simulated module and holds the answers against what
 * that same code says of them. Each round goes the same way: a builder makes a request, its frame
 * goes to sim::Module::handle, checkReply judges the answer, and decode, echoedValue or
 * channelReply takes it apart. The module's own registers, or a second read of a single channel,
 * then serve as the yardstick. Simulated time stays at 0, and each test sets up its own module, so
 * none depends on another.
 */
#include "reply.h"

#include "module.h"

#include <QtTest>

using namespace device;

Q_DECLARE_METATYPE(device::Item)

namespace
{

/// A module at station 1 that has just been powered up.
sim::ModuleConfig config()
{
    sim::ModuleConfig c;
    // The read tests compare an answer with registers or answers looked up afterwards, so the
    // values must hold still in between.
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
    void blockReadsCarryEachChannelsReply();
};

void tst_device_module::writeLimitsAsTheModuleJudges_data()
{
    QTest::addColumn<Item>("item");
    for (int k = 0; k < ItemCount; ++k) {
        if (info(Item(k)).writable)
            QTest::newRow(info(Item(k)).name) << Item(k);
    }
}

void tst_device_module::writeLimitsAsTheModuleJudges()
{
    // What the module range says the module takes, the module echoes; what it
    // refuses, the module answers with exception 03.
    QFETCH(Item, item);
    const ItemInfo& i = info(item);
    // Both bounds with the neighbour just outside each; 0x5AA5 and 0xA55A are the words that
    // writes of ResetLine and Restart carry.
    QList<qint64> values{i.min - 1, i.min, i.max, i.max + 1, 0, 1, 0x5AA5, 0xA55A};
    for (qint64 v = -300; v <= 300; ++v)
        values << v;
    int echoed = 0;
    for (const qint64 raw : values) {
        // Limits::Register rather than the module's own limits, so that values the module must
        // refuse can still be sent. What even this refuses yields no request and is skipped.
        const Built b = writeRequest(item, 1, 2, raw, Limits::Register);
        if (!b)
            continue;
        // A new module for each value keeps what an accepted write changed from altering the next
        // answer.
        sim::Module module(config());
        const sim::Outcome out = module.handle(b.request->frame(), sim::Millis(0));
        QVERIFY(out.reply);
        const bool takes = checkValue(item, raw, Limits::Module).kind == RequestError::Kind::None;
        const ReplyCheck check = checkReply(*b.request, *out.reply);
        const QString where = QStringLiteral("%1 = %2").arg(QLatin1String(i.name)).arg(raw);
        if (takes) {
            QVERIFY2(check == ReplyCheck::Data, qPrintable(where));
            // A negative value is echoed as its 16-bit two's complement: -10 comes back as 0xFFF6.
            QCOMPARE(echoedValue(*out.reply), std::optional<quint16>(quint16(raw)));
            ++echoed;
        } else {
            QVERIFY2(check == ReplyCheck::Exception, qPrintable(where));
            QCOMPARE(exceptionCode(*out.reply), std::optional<quint8>(0x03));
        }
    }
    QVERIFY(echoed > 0);
}

void tst_device_module::everyReadAnswered()
{
    // Every read of every channel is answered as its request asks, and its
    // value is the register the module holds.
    sim::ModuleConfig c = config();
    c.inputTypes = {{0x00, 0x10, 0x42, 0x23}};
    sim::Module module(c);
    // Index 1 is CH2, the one channel for which SensorOpen is expected below.
    module.setOpenSensor(1, true);
    for (int k = 0; k < ItemCount; ++k) {
        const Item item = Item(k);
        for (int ch = 0; ch < ChannelCount; ++ch) {
            const Built b = readRequest(item, 1, ch);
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
            // The value is checked against the register space its request read. The casts to
            // quint16 compare bit patterns, because raw can be signed: a register of 0xFFFF may
            // decode to -1.
            if (i.count == 2)
                QCOMPARE(v->raw, qint64(*module.value32(reg)));
            else if (b.request->function == ReadInput)
                QCOMPARE(quint16(v->raw), *module.inputRegister(reg));
            else
                QCOMPARE(quint16(v->raw), *module.holdingRegister(reg));
            if (item == Item::Temperature)
                QCOMPARE(v->reading.validity, ch == 1 ? Validity::SensorOpen : Validity::Ok);
            if (item == Item::InputType)
                QCOMPARE(InputTypes[v->entry].code, module.inputTypeCode(ch));
            // Index 2 is configured as 0x42, a 4~20mA input, so its count has to come with a
            // current.
            if (item == Item::Converter && ch == 2)
                QVERIFY(v->signal && v->signal->ok() && v->signal->unit == Unit::Milliampere);
            if (!i.perChannel)
                break;
        }
    }
}

void tst_device_module::blockReadsCarryEachChannelsReply()
{
    // A block read of consecutive channels carries, for each, exactly the
    // reply its own read has: the same bytes, and so the same value.
    sim::ModuleConfig c = config();
    c.inputTypes = {{0x00, 0x10, 0x42, 0x23}};
    sim::Module module(c);
    module.setOpenSensor(3, true);
    int blocks = 0;
    for (int k = 0; k < ItemCount; ++k) {
        const Item item = Item(k);
        if (!info(item).perChannel || info(item).readFunction == 0)
            continue;
        for (int first = 0; first < ChannelCount; ++first) {
            // Four channels give six blocks per item: three lengths from the first channel, two
            // from the second, one from the third.
            for (int n = 2; first + n <= ChannelCount; ++n) {
                const Built block = blockReadRequest(item, 1, first, n);
                QVERIFY(block);
                QCOMPARE(block.request->reg, quint16(info(item).reg + first));
                QCOMPARE(block.request->word, quint16(info(item).count * n));
                // Five bytes surround the data: station, function, byte count and two of CRC. Four
                // one-register channels make 13.
                QCOMPARE(block.request->replyLength(), 5 + 2 * info(item).count * n);
                const sim::Outcome out = module.handle(block.request->frame(), sim::Millis(0));
                QVERIFY(out.reply);
                if (info(item).count == 2) {
                    // The module reads a 32-bit value only as its own pair.
                    QCOMPARE(checkReply(*block.request, *out.reply), ReplyCheck::Exception);
                    QVERIFY(!channelReply(*block.request, *out.reply, 0));
                    continue;
                }
                QVERIFY2(checkReply(*block.request, *out.reply) == ReplyCheck::Data,
                         info(item).name);
                for (int i = 0; i < n; ++i) {
                    const Built one = readRequest(item, 1, first + i);
                    const sim::Outcome single = module.handle(one.request->frame(), sim::Millis(0));
                    const auto carried = channelReply(*block.request, *out.reply, i);
                    QVERIFY2(carried, info(item).name);
                    // Comparing whole frames means the carved reply needs its own byte count and
                    // CRC, not just the right two data bytes.
                    QCOMPARE(*carried, *single.reply);
                }
                QVERIFY(!channelReply(*block.request, *out.reply, n));
                QVERIFY(!channelReply(*block.request, *out.reply, -1));
                // Counted only where data came back, so the check after the loops fails if no
                // block was ever carved.
                ++blocks;
            }
        }
    }
    QVERIFY(blocks > 0);
    // Nothing is carved from a reply that is not the block's.
    const Built block = blockReadRequest(Item::Temperature, 1, 0, 4);
    QVERIFY(
        !channelReply(*block.request, sim::Module::exceptionReply(block.request->frame(), 3), 0));
    const sim::Outcome one =
        module.handle(readRequest(Item::Temperature, 1, 0).request->frame(), sim::Millis(0));
    QVERIFY(!channelReply(*block.request, *one.reply, 0));
    // Only channel items, within CH1..CH4.
    QVERIFY(!blockReadRequest(Item::Station, 1, 0, 2));
    QVERIFY(!blockReadRequest(Item::Temperature, 1, 2, 3));
    QVERIFY(!blockReadRequest(Item::Temperature, 1, -1, 2));
    QVERIFY(!blockReadRequest(Item::Temperature, 1, 0, 0));
}

QTEST_APPLESS_MAIN(tst_device_module)
#include "tst_device_module.moc"
