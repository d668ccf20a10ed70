#include "fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace fonts
{

namespace
{
// Ordered by likeness to 宋体: a Ming face first, then the common Hei faces
// that Debian, Fedora and Arch install with their CJK font packages.
const QStringList Candidates{
    QStringLiteral("Noto Serif CJK SC"),  QStringLiteral("Source Han Serif SC"),
    QStringLiteral("AR PL UMing CN"),     QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Droid Sans Fallback"),
};
} // namespace

void installFontSubstitutions()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    const QStringList present = QFontDatabase::families();
    QStringList substitutes;
    for (const QString& family : Candidates) {
        if (present.contains(family, Qt::CaseInsensitive))
            substitutes << family;
    }
    if (substitutes.isEmpty())
        return;
    for (const QString& name : {QStringLiteral("宋体"), QStringLiteral("SimSun")})
        QFont::insertSubstitutions(name, substitutes);
}

QFont songTi(qreal points, bool bold)
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace fonts
