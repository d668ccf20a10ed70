// Writes the console's icon, as the window draws it, into a hicolor icon
// theme tree: OUTDIR/SIZExSIZE/apps/NAME.png for each size given.
#include "appicon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // Read from the application object, which has already taken out Qt's own options such as
    // -platform.
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fputs("usage: tk40m-iconrender OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    const QString outDir = args[0];
    const QString name = args[1];
    // Sizes are checked one at a time, so files written before a bad size stay in place.
    for (const QString& sizeText : args.mid(2)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 1) {
            std::fprintf(stderr, "tk40m-iconrender: not a size: %s\n", qPrintable(sizeText));
            return 2;
        }
        // %2 is used twice: size 48 gives OUTDIR/48x48/apps.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        const QPixmap pm = appicon::pixmap(size);
        // The directory comes first because save() does not create it; mkpath() also succeeds when
        // it exists. A pixmap of another width is refused, as it would not fit its directory.
        if (!QDir().mkpath(dir) || pm.width() != size || !pm.save(file, "PNG")) {
            std::fprintf(stderr, "tk40m-iconrender: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
