// Texts kept in words, so that a window can say them in its own language: a
// form (an enumerator of the layer's own forms) and its parts, each a text of
// its own or plain text. The layer gives each form its English words; a
// window gives them in its language and fills in the same parts.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace wording
{

/// A text in words. `Say` is the layer's enumeration of forms; its
/// `Say::Plain` is the text as it is.
template <typename Say> struct Text {
    Say say = Say::Plain;
    QString plain;           ///< Say::Plain: the text as it is
    std::vector<Text> parts; ///< the form's %1, %2, …
    bool isEmpty() const { return say == Say::Plain && plain.isEmpty(); }
};

template <typename Say> Text<Say> plain(const QString& text)
{
    Text<Say> t;
    t.plain = text;
    return t;
}

template <typename Say> Text<Say> said(Say say, std::vector<Text<Say>> parts)
{
    Text<Say> t;
    t.say = say;
    t.parts = std::move(parts);
    return t;
}

/// `form` with each %n replaced by parts[n-1], in one pass: a part holding
/// "%2" is never filled again, and a language may put the parts in another
/// order than English does.
inline QString fillForm(const QString& form, const QStringList& parts)
{
    QString out;
    for (qsizetype i = 0; i < form.size(); ++i) {
        if (form[i] == QLatin1Char('%') && i + 1 < form.size() && form[i + 1].isDigit()) {
            out += parts.value(form[i + 1].digitValue() - 1);
            ++i;
            continue;
        }
        out += form[i];
    }
    return out;
}

} // namespace wording
