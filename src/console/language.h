// The interface language: Chinese by default, English through Qt's
// translation system, chosen in the settings store or for one run on the
// command line.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace language
{

enum class Language { Chinese, English };

/// "zh" → Chinese, "en" → English; nothing for any other text.
std::optional<Language> fromCode(const QString& code);
/// "zh" or "en".
QString code(Language lang);
/// The codes `fromCode` takes, for messages: "en, zh".
QString allowedCodes();

/// Section "Config", key "Language" ("en" or "zh"); Chinese when the key is
/// missing or holds anything else, whatever the system's language.
Language fromSettings(QSettings& store);
/// Writes section "Config", key "Language".
void toSettings(QSettings& store, Language lang);

/// The language of this run: `--lang en|zh` (or `--lang=en|zh`) among `args`
/// overrides `stored`, the one of the settings store. `error` is set, and the
/// result is `stored`, when the option has no value or a value not in
/// `allowedCodes()`.
struct Choice {
    Language language = Language::Chinese;
    QString error;
};
Choice choose(const QStringList& args, Language stored);

/// Installs the translators of `lang` in the application, replacing those of
/// an earlier call: for English the console's own translation and no Qt
/// translation (Qt's standard texts are English); for Chinese no console
/// translation (its source texts are Chinese) and Qt's qtbase_zh_CN, so that
/// standard buttons read "确定". False when a translation could not be loaded
/// (Qt's Chinese one is missing without qt6-translations-l10n); the
/// language is still the current one then.
bool install(Language lang);
/// What the console does at start: chooses the language of this run from
/// `args` and `store` (see `choose`) and installs it; the choice made.
/// Nothing is installed when the choice has an error.
Choice setUp(const QStringList& args, QSettings& store);
/// The language last installed; Chinese before any call.
Language current();

} // namespace language
