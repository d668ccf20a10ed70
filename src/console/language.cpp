/*
 * Settles which language the interface uses and swaps the application's translators to match. At
 * start setUp reads the stored language, lets choose apply a --lang option over it and passes the
 * result to install. The current language and the two translator pointers are shared by the whole
 * file and set in install, which needs the application object to exist because it owns the
 * translators.
 */
#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace language
{

namespace
{
const QString ConfigGroup = QStringLiteral("Config");
const QString LanguageKey = QStringLiteral("Language");
const QString LangOption = QStringLiteral("--lang");

Language g_current = Language::Chinese;
// Children of the application; removed and deleted before the next
// language's are installed.
QPointer<QTranslator> g_console;
QPointer<QTranslator> g_qt;
} // namespace

// The match is exact: "EN" or "zh_CN" gives nothing.
std::optional<Language> fromCode(const QString& code)
{
    if (code == QLatin1String("zh"))
        return Language::Chinese;
    if (code == QLatin1String("en"))
        return Language::English;
    return std::nullopt;
}

QString code(Language lang)
{
    return lang == Language::English ? QStringLiteral("en") : QStringLiteral("zh");
}

QString allowedCodes()
{
    return QStringLiteral("en, zh");
}

Language fromSettings(QSettings& store)
{
    store.beginGroup(ConfigGroup);
    // Blanks around the stored code are dropped; a value from the command line is compared as it
    // stands.
    const QString stored = store.value(LanguageKey).toString().trimmed();
    store.endGroup();
    return fromCode(stored).value_or(Language::Chinese);
}

void toSettings(QSettings& store, Language lang)
{
    store.beginGroup(ConfigGroup);
    store.setValue(LanguageKey, code(lang));
    store.endGroup();
    store.sync();
}

Choice choose(const QStringList& args, Language stored)
{
    Choice choice;
    choice.language = stored;
    // The scan goes on after a valid option, so the last one wins: "--lang en --lang=zh" gives
    // Chinese.
    for (int i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == LangOption) {
            if (i + 1 >= args.size()) {
                choice.error =
                    QStringLiteral("--lang needs a value: one of %1").arg(allowedCodes());
                return choice;
            }
            // Steps over the value too, so that it is not read as an option itself.
            value = args[++i];
        } else if (args[i].startsWith(LangOption + QLatin1Char('='))) {
            // The extra 1 skips the '='. "--lang=" leaves an empty value, which is refused below
            // as unknown.
            value = args[i].mid(LangOption.size() + 1);
        } else {
            continue;
        }
        const auto lang = fromCode(value);
        if (!lang) {
            choice.error = QStringLiteral("--lang: unknown language \"%1\"; allowed: %2")
                               .arg(value, allowedCodes());
            return choice;
        }
        choice.language = *lang;
    }
    return choice;
}

bool install(Language lang)
{
    // The old translators go first; otherwise the English console texts would still be in force
    // after a change to Chinese.
    for (QPointer<QTranslator>* old : {&g_console, &g_qt}) {
        if (*old) {
            QCoreApplication::removeTranslator(*old);
            delete old->data();
        }
        *old = nullptr;
    }
    // Set before loading, so current() gives the requested language even when its translation is
    // missing.
    g_current = lang;

    auto* translator = new QTranslator(QCoreApplication::instance());
    bool loaded = false;
    if (lang == Language::English) {
        // Built from translations/tk40m_en.ts into the console's resources.
        loaded = translator->load(QStringLiteral(":/i18n/tk40m_en.qm"));
        if (loaded && QCoreApplication::installTranslator(translator))
            g_console = translator;
    } else {
        loaded = translator->load(QStringLiteral("qtbase_zh_CN"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        if (loaded && QCoreApplication::installTranslator(translator))
            g_qt = translator;
    }
    // Both pointers were emptied above, so both still null means that loading or installing failed
    // and nothing uses the new translator.
    if (!g_console && !g_qt) {
        delete translator;
        return false;
    }
    return true;
}

Choice setUp(const QStringList& args, QSettings& store)
{
    const Choice choice = choose(args, fromSettings(store));
    if (choice.error.isEmpty())
        install(choice.language);
    return choice;
}

Language current()
{
    return g_current;
}

} // namespace language
