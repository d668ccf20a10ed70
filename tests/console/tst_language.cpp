// The interface language: Chinese by default whatever the system's language,
// English from the settings file ([Config] Language=en), `--lang en|zh`
// overriding the file for one run either way, a bad value refused; the
// translators each language installs; the Help → Language menu that stores
// the choice for the next start.
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "language.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using language::Language;
// Must stand at global scope with the qualified name, as the macro specialises a Qt template. It
// lets a Language travel in a QVariant, which the addColumn<Language> and QFETCH(Language, ...)
// lines below depend on.
Q_DECLARE_METATYPE(language::Language)

namespace
{

/// A settings file holding `stored` as [Config] Language (no key when empty).
std::unique_ptr<QSettings> settingsWith(const QTemporaryDir& dir, const QString& stored)
{
    // The path is fixed within `dir`, so a test that needs the same file again can open
    // console.conf there by name. The directory belongs to the caller and must outlive the
    // returned settings.
    auto s = std::make_unique<QSettings>(dir.filePath(QStringLiteral("console.conf")),
                                         QSettings::IniFormat);
    s->clear();
    // The test is isNull, not isEmpty: a default-constructed QString leaves the key out, while a
    // non-null string is stored even if it has no characters.
    if (!stored.isNull())
        s->setValue(QStringLiteral("Config/Language"), stored);
    // Puts the content on disk at once, so the file can be read by its path while the returned
    // object is still open.
    s->sync();
    return s;
}

QString fileText(const QString& path)
{
    // Reads the raw file, not QSettings' view of it, so only what has been flushed to disk is
    // seen. A file that can't be opened gives a null string, which makes a contains() check fail.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

/// What Qt's own standard OK button reads.
QString okButtonText()
{
    // A new box is built on each call, so its caption comes from the translators installed at that
    // moment.
    QDialogButtonBox box(QDialogButtonBox::Ok);
    return box.button(QDialogButtonBox::Ok)->text();
}

} // namespace

// Data-driven tests: each `_data` function fills the table for the function of the same name,
// which runs once per row. The installed language is the state they share, and cleanup() resets it
// between rows.
class tst_language : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void fromSettings_data();
    void fromSettings();
    void toSettingsWritesTheKey();
    void choose_data();
    void choose();
    void setUpAtStart_data();
    void setUpAtStart();
    void installedTranslators_data();
    void installedTranslators();
    void menuStoresTheChoice_data();
    void menuStoresTheChoice();
    void converterReadCaption_data();
    void converterReadCaption();
};

// Runs after every row, also after a failed one. The installed language is process-wide, so
// without this an English row would leave its translators to whichever test comes next.
void tst_language::cleanup()
{
    language::install(Language::Chinese);
}

void tst_language::fromSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Language>("expected");
    QTest::newRow("no key") << QString() << Language::Chinese;
    QTest::newRow("zh") << QStringLiteral("zh") << Language::Chinese;
    QTest::newRow("en") << QStringLiteral("en") << Language::English;
    // Blanks around the code are ignored, but its case is not: " en " gives English while the "EN"
    // of the next row falls back to Chinese.
    QTest::newRow("en with blanks") << QStringLiteral(" en ") << Language::English;
    QTest::newRow("EN (not a code)") << QStringLiteral("EN") << Language::Chinese;
    QTest::newRow("fr") << QStringLiteral("fr") << Language::Chinese;
    QTest::newRow("empty") << QStringLiteral("") << Language::Chinese;
}

void tst_language::fromSettings()
{
    QFETCH(QString, stored);
    QFETCH(Language, expected);
    // Whatever the system's language: an English locale does not choose English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir dir;
    auto s = settingsWith(dir, stored);
    QCOMPARE(language::fromSettings(*s), expected);
    QLocale::setDefault(QLocale::c());
}

// The file is read while `s` is still open and no event loop has run, so toSettings must itself
// have flushed the value before it returns.
void tst_language::toSettingsWritesTheKey()
{
    QTemporaryDir dir;
    auto s = settingsWith(dir, QString());
    // An unrelated key in the same group, there to show that storing the language keeps the other
    // settings.
    s->setValue(QStringLiteral("Config/ComPort"), QStringLiteral("2"));
    language::toSettings(*s, Language::English);
    const QString path = dir.filePath(QStringLiteral("console.conf"));
    QVERIFY2(fileText(path).contains(QStringLiteral("Language=en")), qPrintable(fileText(path)));
    QVERIFY2(fileText(path).contains(QStringLiteral("ComPort=2")), qPrintable(fileText(path)));
    // A second call must replace the stored value: Language=en becomes Language=zh in the same
    // file.
    language::toSettings(*s, Language::Chinese);
    QVERIFY2(fileText(path).contains(QStringLiteral("Language=zh")), qPrintable(fileText(path)));
}

// `expected` is also checked when `error` is set: a refused --lang leaves the language of the
// settings in force. The bare literals streamed here are stored as QString, matching the column
// type.
void tst_language::choose_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Language>("expected");
    QTest::addColumn<QString>("error");
    const QString none;
    QTest::newRow("nothing set: Chinese") << none << QStringList{} << Language::Chinese << none;
    QTest::newRow("settings en") << "en" << QStringList{} << Language::English << none;
    QTest::newRow("settings zh") << "zh" << QStringList{} << Language::Chinese << none;
    QTest::newRow("--lang en over settings zh")
        << "zh" << QStringList{"--lang", "en"} << Language::English << none;
    QTest::newRow("--lang zh over settings en")
        << "en" << QStringList{"--lang", "zh"} << Language::Chinese << none;
    QTest::newRow("--lang=en over no settings")
        << none << QStringList{"--lang=en"} << Language::English << none;
    // Arguments that belong to something else, here a -platform pair, are passed over without an
    // error.
    QTest::newRow("--lang=zh over settings en")
        << "en" << QStringList{"-platform", "offscreen", "--lang=zh"} << Language::Chinese << none;
    QTest::newRow("last --lang wins")
        << none << QStringList{"--lang", "zh", "--lang", "en"} << Language::English << none;
    // "en" is stored so that the fallback shows: after "fr" is refused the result is English, from
    // the settings, and not the Chinese default.
    QTest::newRow("--lang fr refused") << "en" << QStringList{"--lang", "fr"} << Language::English
                                       << "--lang: unknown language \"fr\"; allowed: en, zh";
    QTest::newRow("--lang=EN refused") << none << QStringList{"--lang=EN"} << Language::Chinese
                                       << "--lang: unknown language \"EN\"; allowed: en, zh";
    // With --lang as the last argument there is nothing to take as its value. That has a message
    // of its own, apart from the one for an unknown code.
    QTest::newRow("--lang without a value") << none << QStringList{"--lang"} << Language::Chinese
                                            << "--lang needs a value: one of en, zh";
}

void tst_language::choose()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, args);
    QFETCH(Language, expected);
    QFETCH(QString, error);
    QTemporaryDir dir;
    auto s = settingsWith(dir, stored);
    // The settings are resolved first and passed in as the fallback. With "zh" stored and --lang
    // en, fromSettings gives Chinese and choose turns it into English with no error.
    const language::Choice c = language::choose(args, language::fromSettings(*s));
    QCOMPARE(c.language, expected);
    QCOMPARE(c.error, error);
}

void tst_language::setUpAtStart_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("openCaption");
    const QString none;
    QTest::newRow("default") << none << QStringList{} << QStringLiteral("打开");
    QTest::newRow("settings en") << "en" << QStringList{} << QStringLiteral("Open");
    QTest::newRow("settings en, --lang zh")
        << "en" << QStringList{"--lang", "zh"} << QStringLiteral("打开");
    QTest::newRow("settings zh, --lang en")
        << "zh" << QStringList{"--lang", "en"} << QStringLiteral("Open");
    QTest::newRow("no settings, --lang=en")
        << none << QStringList{"--lang=en"} << QStringLiteral("Open");
}

void tst_language::setUpAtStart()
{
    // What the program does at start, from the settings file and its arguments.
    QFETCH(QString, stored);
    QFETCH(QStringList, args);
    QFETCH(QString, openCaption);
    QTemporaryDir dir;
    auto s = settingsWith(dir, stored);
    // Does in one call what choose() above does in two steps, and installs the result as well;
    // hence the check of current() below.
    const language::Choice c = language::setUp(args, *s);
    QVERIFY(c.error.isEmpty());
    QCOMPARE(language::current(), c.language);
    // The Chinese caption is itself the source text. translate() returns the source text when no
    // installed translator has an entry for it, so "打开" is expected for Chinese and "Open" only
    // once the English translation is in place.
    QCOMPARE(QCoreApplication::translate("Ui_frmMain", "打开"), openCaption);
}

void tst_language::installedTranslators_data()
{
    QTest::addColumn<Language>("lang");
    QTest::addColumn<QString>("openCaption");
    QTest::addColumn<QString>("ok");
    QTest::newRow("English") << Language::English << QStringLiteral("Open") << QStringLiteral("OK");
    QTest::newRow("Chinese") << Language::Chinese << QStringLiteral("打开")
                             << QStringLiteral("确定");
    // By this row English has been installed once and replaced by Chinese, so it shows that a
    // language can be brought back. The Chinese row, coming after cleanup(), shows that installing
    // the running language again succeeds too.
    QTest::newRow("English again")
        << Language::English << QStringLiteral("Open") << QStringLiteral("OK");
}

void tst_language::installedTranslators()
{
    // The console's own texts and Qt's standard buttons follow the language.
    QFETCH(Language, lang);
    QFETCH(QString, openCaption);
    QFETCH(QString, ok);
    QVERIFY(language::install(lang));
    QCOMPARE(language::current(), lang);
    QCOMPARE(QCoreApplication::translate("Ui_frmMain", "打开"), openCaption);
    QCOMPARE(okButtonText(), ok);

    // The window is built after install(), so its captions are made with the translators of
    // `lang`. Its settings go to a file in the temporary directory, and the handler given last
    // drops the messages it gets.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    frmMain w(
        std::make_shared<serial::FakeSerialBackend>(),
        [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString&, QMessageBox::Icon) {});
    QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->text(), openCaption);
}

// `message` is title and text joined by "|". It is worded in the language chosen, not the running
// one: with English running, choosing Chinese answers in Chinese.
void tst_language::menuStoresTheChoice_data()
{
    QTest::addColumn<Language>("running");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("message");
    QTest::newRow("Chinese, English chosen")
        << Language::Chinese << "actionLanguageEn"
        << "en"
        << "TK40M Console|The interface language will be English from the next start of the "
           "console.";
    // Choosing the language already running still writes the key and still answers, but with the
    // text that says nothing will change.
    QTest::newRow("Chinese, Chinese chosen")
        << Language::Chinese << "actionLanguageZh"
        << "zh"
        << "TK40M调试软件|界面语言为中文，下次启动时仍为中文。";
    QTest::newRow("English, Chinese chosen")
        << Language::English << "actionLanguageZh"
        << "zh"
        << "TK40M调试软件|界面语言将在下次启动本软件时改为中文。";
    QTest::newRow("English, English chosen")
        << Language::English << "actionLanguageEn"
        << "en"
        << "TK40M Console|The interface language is English; it stays so at the next start.";
}

void tst_language::menuStoresTheChoice()
{
    QFETCH(Language, running);
    QFETCH(QString, action);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    language::install(running);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    // Declared before the window, whose message handler holds a reference to it; locals are
    // destroyed in reverse order, so the list outlives the window.
    QStringList messages;
    frmMain w(
        std::make_shared<serial::FakeSerialBackend>(),
        [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [&messages](const QString& title, const QString& text, QMessageBox::Icon) {
            messages << title + QLatin1Char('|') + text;
        });
    // Drops whatever the constructor may have reported, so that the comparison below sees only
    // what the menu action causes.
    messages.clear();
    // Under Help, with the running language checked.
    auto* menu = w.findChild<QMenu*>(QStringLiteral("menuLanguage"));
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("Language / 语言"));
    // A submenu appears in its parent menu as its menuAction(), so that is what has to be among
    // the actions of Help.
    QVERIFY(
        w.findChild<QMenu*>(QStringLiteral("menuHelp"))->actions().contains(menu->menuAction()));
    QAction* zh = w.action(QStringLiteral("actionLanguageZh"));
    QAction* en = w.action(QStringLiteral("actionLanguageEn"));
    QVERIFY(zh && en);
    // Each language is named in itself, so these two texts are the same whichever language runs.
    QCOMPARE(zh->text(), QStringLiteral("中文"));
    QCOMPARE(en->text(), QStringLiteral("English"));
    QCOMPARE(zh->isChecked(), running == Language::Chinese);
    QCOMPARE(en->isChecked(), running == Language::English);

    w.action(action)->trigger();
    // Comparing the whole list also proves that exactly one message was given.
    QCOMPARE(messages, QStringList{message});
    // A second QSettings object on the same path; within one process it sees the values the
    // window's own object has set.
    QSettings s(ini, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Config/Language")).toString(), stored);
    // The window keeps its language until the next start.
    QCOMPARE(language::current(), running);
}

void tst_language::converterReadCaption_data()
{
    QTest::addColumn<Language>("lang");
    QTest::addColumn<QString>("caption");
    // The button reads the channel chosen in CHx: the English caption names
    // none; the Chinese keeps its own text.
    QTest::newRow("English") << Language::English << QStringLiteral("Read");
    QTest::newRow("Chinese") << Language::Chinese << QStringLiteral("CH1读取");
}

void tst_language::converterReadCaption()
{
    QFETCH(Language, lang);
    QFETCH(QString, caption);
    // Has to come before the window is built, as the caption is read from a window made under this
    // language.
    QVERIFY(language::install(lang));
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    frmMain w(
        std::make_shared<serial::FakeSerialBackend>(),
        [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString&, QMessageBox::Icon) {});
    QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("Command18"))->text(), caption);
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tst_language)
#include "tst_language.moc"
