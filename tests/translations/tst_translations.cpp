// The English translation is complete: every text of the committed .ts has
// a finished translation with the same place markers, and lupdate run over
// the console's sources finds no text the .ts lacks (a new tr() text left
// untranslated fails here).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace
{

// One record per <message> element. The context is copied into it because a .ts file names the
// context once for a whole group of messages; an empty type stands for a finished translation.
struct Message {
    QString context;
    QString source;
    QString comment;
    QString translation;
    QString type; ///< "unfinished", "vanished", "obsolete" or ""
};

/// The messages of a .ts file; `error` set when it doesn't parse.
QList<Message> readTs(const QString& path, QString* error)
{
    QList<Message> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        // The empty list returned here looks like a file without problems, so callers check
        // `error` before they trust the list.
        return out;
    }
    QXmlStreamReader xml(&f);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            // The name comes ahead of its context's messages, so it stays in force for each
            // message until the next name is read.
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // Starting from a fresh record keeps the comment of one message from leaking into the
            // next, since <comment> is optional.
            m = Message{context, {}, {}, {}, {}};
        } else if (name == QLatin1String("source")) {
            // With the default behaviour a child element inside the text would raise a parse
            // error; this way its text is joined in.
            m.source = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (name == QLatin1String("comment")) {
            m.comment = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attribute has to be taken first: readElementText moves the reader on to the end
            // tag, where the attributes are gone.
            m.type = xml.attributes().value(QLatin1String("type")).toString();
            m.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            // The record is complete here because <translation> follows <source> and <comment>
            // within a message.
            out << m;
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return out;
}

QString describe(const Message& m)
{
    // The three-argument arg() substitutes in one pass, so a %1 inside the source text is shown as
    // it is. Chained calls would take it for a place to fill.
    return QStringLiteral("%1: \"%2\"%3")
        .arg(m.context, m.source,
             m.comment.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m.comment));
}

/// Messages without a finished translation, or whose translation drops or
/// adds a place marker %1..%9.
QStringList problems(const QList<Message>& messages)
{
    static const QRegularExpression marker(QStringLiteral("%\\d"));
    auto markers = [](const QString& text) {
        QStringList found;
        for (auto it = marker.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        // Sorted and without duplicates, the markers compare as a set: "%2 of %1" matches "%1:
        // %2", and a marker may be repeated in one text alone.
        found.sort();
        found.removeDuplicates();
        return found;
    };
    QStringList out;
    for (const Message& m : messages) {
        // The checks exclude each other, so a message gives at most one line, and an unfinished
        // type is reported even when the text itself is good.
        if (!m.type.isEmpty())
            out << describe(m) + QStringLiteral(" is ") + m.type;
        else if (m.translation.trimmed().isEmpty())
            out << describe(m) + QStringLiteral(" has no translation");
        else if (markers(m.source) != markers(m.translation))
            out << describe(m) + QStringLiteral(" translated without its markers: ") +
                       m.translation;
    }
    return out;
}

} // namespace

class tst_translations : public QObject
{
    Q_OBJECT
private slots:
    void committedTranslationIsComplete();
    void sourcesHaveNoUntranslatedText();
    void problemsAreFound_data();
    void problemsAreFound();
};

void tst_translations::committedTranslationIsComplete()
{
    QString error;
    const QList<Message> messages = readTs(QStringLiteral(TK40M_TS_FILE), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty list would have no problems either; the lower bound keeps a file that parses but
    // yields few messages from passing.
    QVERIFY(messages.size() > 250);
    const QStringList bad = problems(messages);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
}

void tst_translations::sourcesHaveNoUntranslatedText()
{
    // lupdate over the sources into a copy of the .ts: a text it doesn't
    // know comes in unfinished, one no longer in the sources is dropped.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("tk40m_en.ts"));
    QVERIFY(QFile::copy(QStringLiteral(TK40M_TS_FILE), copy));
    // QFile::copy carries the permissions over, and lupdate must be able to write to the copy even
    // when the original is read-only.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The options arrive as one string split at spaces, so a single option can't contain a space.
    const QStringList options =
        QStringLiteral(TK40M_LUPDATE_OPTIONS).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    lupdate.start(QStringLiteral(TK40M_LUPDATE),
                  options + QStringList{QLatin1Char('@') + QStringLiteral(TK40M_SOURCES_LIST),
                                        QStringLiteral("-ts"), copy});
    QVERIFY(lupdate.waitForFinished(120000));
    const QString log = QString::fromLocal8Bit(lupdate.readAll());
    // The exit code means something only after a normal exit. The log holds lupdate's error output
    // too, as the channels are merged.
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             qPrintable(log));

    QString error;
    // Both reads share one `error`: readTs sets it on failure and leaves it alone otherwise, so a
    // failed first read is still seen below.
    const QList<Message> committed = readTs(QStringLiteral(TK40M_TS_FILE), &error);
    const QList<Message> updated = readTs(copy, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList bad = problems(updated);
    QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("texts without translation (update "
                                                      "translations/tk40m_en.ts with lupdate "
                                                      "and translate them):\n") +
                                       bad.join(QLatin1Char('\n'))));
    // A text gone from the sources is gone from the .ts too.
    QCOMPARE(updated.size(), committed.size());
}

// Each row is one message and whether it counts as a problem. The type rows keep a good
// translation, so the type alone decides them.
void tst_translations::problemsAreFound_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("problem");
    QTest::newRow("finished") << ""
                              << "打开"
                              << "Open" << false;
    QTest::newRow("unfinished") << "unfinished"
                                << "打开"
                                << "Open" << true;
    QTest::newRow("vanished") << "vanished"
                              << "打开"
                              << "Open" << true;
    QTest::newRow("empty") << ""
                           << "打开"
                           << "" << true;
    QTest::newRow("blank") << ""
                           << "打开"
                           << "  " << true;
    QTest::newRow("markers kept") << ""
                                  << "应答 %1 ms"
                                  << "Reply %1 ms" << false;
    // The source has the markers %1 and %2, the translation only %1, so the two sets differ.
    QTest::newRow("marker dropped") << ""
                                    << "无法写入文件 %1：%2"
                                    << "Cannot write %1" << true;
    QTest::newRow("marker added") << ""
                                  << "关闭"
                                  << "Close %1" << true;
}

void tst_translations::problemsAreFound()
{
    QFETCH(QString, type);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(bool, problem);
    const QList<Message> one{Message{QStringLiteral("frmMain"), source, {}, translation, type}};
    // One message goes in, so the count is 0 or 1 and matches the flag directly.
    QCOMPARE(problems(one).size(), problem ? 1 : 0);
}

QTEST_GUILESS_MAIN(tst_translations)
#include "tst_translations.moc"
