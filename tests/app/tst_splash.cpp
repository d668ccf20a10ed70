// The splash screen: its window, the hand-over to the main window by timer
// ticks, clicks, and the link in its bottom strip.
#include "branding.h"
#include "frmsplash.h"
#include "language.h"
#include "splashpicture.h"
#include "startup.h"

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

// Drives a splash screen built afresh for each test, with a plain widget in place of the main
// window. Tests of timing call tick() instead of waiting, so a moment is a number of calls: 15 for
// 1.5 s. The global AllowSplashTimer is shared with the code under test and outlives the splash
// screen, so init() sets it back.
class tst_Splash : public QObject
{
    Q_OBJECT

public slots:
    /// Stands in for the desktop shell while a test runs.
    void openUrl(const QUrl& url) { m_opened << url; }

private slots:
    void init();
    void cleanup();
    void standardButtonsInChinese();

    void window();
    void fitScale_data();
    void fitScale();
    void fitsTheScreen();
    void timeline_data();
    void timeline();
    void showingSwitchesTimerByFlag_data();
    void showingSwitchesTimerByFlag();
    void reactivationAfterHandOverStopsTimer();
    void earlyClickShowsMainWindowFirst();
    void clickAfterHandOverKeepsMainWindow();
    void clickOnStripKeepsSplash_data();
    void clickOnStripKeepsSplash();
    void linkTurnsBlueUnderMouseAndBlackOverFrame();
    void linkClickOpensWebAddress();
    void programEndsWhenBothWindowsAreGone_data();
    void programEndsWhenBothWindowsAreGone();

private:
    // Each call of the returned function makes one more window and notes it in m_mainWindows, so a
    // test can tell by the list's size that the hand-over ran once and not twice.
    frmSplash::MainWindowFactory factory()
    {
        return [this]() -> QWidget* {
            auto* w = new QWidget;
            w->setObjectName(QStringLiteral("frmMain"));
            w->resize(200, 100);
            m_mainWindows << w;
            return w;
        };
    }
    // Calls the timer's handler directly. The real timer adds its own ticks only while events are
    // processed, so a test that checks an exact count must not run the event loop in between.
    void tick(int times)
    {
        for (int i = 0; i < times; ++i)
            m_splash->Timer1_Timer();
    }
    // Finds a child by its object name and type; null when either does not match.
    template <typename T> T* part(const char* name) const
    {
        return m_splash->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<frmSplash> m_splash;
    // The pointers turn null when a window deletes itself, so cleanup() deletes what is left and
    // no window twice.
    QList<QPointer<QWidget>> m_mainWindows;
    QList<QUrl> m_opened;
};

void tst_Splash::init()
{
    // The hand-over clears this flag. Left cleared, it would keep the next test's splash screen
    // from starting its timer.
    AllowSplashTimer = true;
    m_splash = std::make_unique<frmSplash>(factory());
    m_opened.clear();
}

void tst_Splash::cleanup()
{
    // The handler names this object, so it is taken away after each test; where a test set none,
    // this does nothing.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    m_splash.reset();
    for (const QPointer<QWidget>& w : std::as_const(m_mainWindows))
        delete w.data();
    m_mainWindows.clear();
}

void tst_Splash::window()
{
    QCOMPARE(m_splash->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(m_splash->size(), QSize(801, 712));
    // Equal minimum and maximum sizes make the window's size fixed.
    QCOMPARE(m_splash->minimumSize(), m_splash->maximumSize());
    QVERIFY(m_splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(m_splash->windowType(), Qt::SplashScreen);
    QCOMPARE(splashpicture::draw().size(), QSize(800, 641));

    auto* frame = part<QGroupBox>("Frame1");
    QVERIFY(frame);
    QCOMPARE(frame->title(), QStringLiteral("版权信息"));
    // The picture is 641 high and fills rows 0 to 640, so a strip that starts at 642 lies below
    // it; it ends at 642 + 67 = 709, inside the window's 712.
    QCOMPARE(frame->y(), 642);
    QCOMPARE(frame->height(), 67);
    QCOMPARE(frame->width(), m_splash->width());

    auto* label = part<QLabel>("Label1");
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(9, 18, 484, 19));
    QCOMPARE(label->text(), QStringLiteral("TK40-M 变送模块调试软件 ") + branding::makerName() +
                                QStringLiteral(" V1.0"));
    QCOMPARE(label->font().family(), QStringLiteral("宋体"));
    QCOMPARE(label->font().pointSizeF(), 9.0);
    // Measured with the font really in use: where 宋体 is not installed, a substitute may be wider
    // than the 484 pixels.
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
             "product line clipped");

    auto* link = part<QLabel>("labURL");
    QVERIFY(link);
    QCOMPARE(link->pos(), QPoint(346, 36));
    QCOMPARE(link->text(), branding::webAddress());
    QCOMPARE(link->size(), link->sizeHint());
    QVERIFY(link->alignment().testFlag(Qt::AlignRight));
    QCOMPARE(link->font().pointSizeF(), 9.0);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    QVERIFY2(frame->rect().contains(link->geometry()), "link outside the strip");
}

void tst_Splash::fitScale_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<qreal>("scale");
    // A larger screen does not enlarge the splash screen: the scale stops at 1.
    QTest::newRow("1920x1040") << QSize(1920, 1040) << qreal(1);
    QTest::newRow("exactly the splash") << QSize(801, 712) << qreal(1);
    // 1366x768 at 125 % is 1093x614 in logical pixels, less 30 for the panel. The width would fit
    // (1093 / 801 is above 1), so the height decides: 584 / 712, about 0.82.
    QTest::newRow("1366x768 at 125 %, panel 30") << QSize(1093, 584) << qreal(584) / 712;
    QTest::newRow("800x600") << QSize(800, 600) << qreal(600) / 712;
    // Here the width is the tighter side: 640 / 801 is about 0.80, while 1000 / 712 is above 1.
    QTest::newRow("narrow 640x1000") << QSize(640, 1000) << qreal(640) / 801;
    // A size of zero would scale the window to nothing, so it counts as unknown and gives 1.
    QTest::newRow("no screen size") << QSize(0, 0) << qreal(1);
}

void tst_Splash::fitScale()
{
    QFETCH(QSize, available);
    QFETCH(qreal, scale);
    QCOMPARE(frmSplash::fitScale(available), scale);
}

// Whatever the screen, the splash screen lies inside its free area, keeps its
// proportions, and its strip still holds the product line and the link.
void tst_Splash::fitsTheScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash.get()));
    const QRect frame = m_splash->frameGeometry();
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("splash %1,%2 %3x%4 outside %5x%6")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(area.width())
                                                  .arg(area.height())));
    const qreal scale = frmSplash::fitScale(area.size());
    // Each side is rounded by itself, as the window must be: a free height of 584 gives 657x584.
    QCOMPARE(m_splash->size(), QSize(qRound(frmSplash::SplashWidth * scale),
                                     qRound(frmSplash::SplashHeight * scale)));
    // Rounding moves each side by at most half a pixel, so the two products differ by at most 712
    // / 2 + 801 / 2 = 756.5, which is within the 801 allowed.
    QVERIFY(qAbs(m_splash->width() * frmSplash::SplashHeight -
                 m_splash->height() * frmSplash::SplashWidth) <= frmSplash::SplashWidth);

    auto* strip = part<QGroupBox>("Frame1");
    auto* label = part<QLabel>("Label1");
    auto* link = part<QLabel>("labURL");
    QVERIFY(strip && label && link);
    QCOMPARE(strip->width(), m_splash->width());
    QVERIFY2(m_splash->rect().contains(strip->geometry()), "strip outside the splash screen");
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
             "product line clipped");
    QVERIFY2(strip->rect().contains(link->geometry()), "link outside the strip");
}

void tst_Splash::timeline_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("mainShown");
    QTest::addColumn<bool>("splashOpen");
    // The counter runs on through the hand-over at 15 and is back at 0 once the splash screen has
    // closed at 20.
    QTest::addColumn<int>("ticksAfter");

    QTest::newRow("1.4 s") << 14 << false << true << 14;
    QTest::newRow("1.5 s: main window") << 15 << true << true << 15;
    QTest::newRow("1.9 s") << 19 << true << true << 19;
    QTest::newRow("2.0 s: splash closed") << 20 << true << false << 0;
}

void tst_Splash::timeline()
{
    QFETCH(int, ticks);
    QFETCH(bool, mainShown);
    QFETCH(bool, splashOpen);
    QFETCH(int, ticksAfter);

    m_splash->show();
    QVERIFY(m_splash->timer().isActive());
    tick(ticks);

    // The size also shows a second window, which mainWindow() alone would not.
    QCOMPARE(m_mainWindows.size(), mainShown ? 1 : 0);
    QCOMPARE(m_splash->mainWindow() != nullptr, mainShown);
    if (mainShown)
        QVERIFY(m_mainWindows.first()->isVisible());
    QCOMPARE(AllowSplashTimer, !mainShown);
    QCOMPARE(m_splash->isVisible(), splashOpen);
    QCOMPARE(m_splash->timer().isActive(), splashOpen);
    QCOMPARE(m_splash->SplashTicks, ticksAfter);
}

void tst_Splash::showingSwitchesTimerByFlag_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("before hand-over") << true;
    QTest::newRow("after hand-over") << false;
}

void tst_Splash::showingSwitchesTimerByFlag()
{
    QFETCH(bool, allow);
    // Set before show(), as showing is what starts the timer or leaves it stopped.
    AllowSplashTimer = allow;
    m_splash->show();
    QCOMPARE(m_splash->timer().isActive(), allow);
    QCOMPARE(m_splash->timer().intervalAsDuration(), std::chrono::milliseconds(100));
}

void tst_Splash::reactivationAfterHandOverStopsTimer()
{
    m_splash->show();
    tick(15);
    QWidget* main = m_splash->mainWindow();
    QVERIFY(main);
    // The wait runs the event loop, so real ticks count on from 15. The splash screen closes at
    // 20, which leaves about half a second to bring it back to the front.
    QVERIFY(QTest::qWaitForWindowActive(main));

    // The user brings the splash screen to the front before it has closed:
    // it stays open, its timer stopped, until a click on it.
    m_splash->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_splash.get()));
    QVERIFY(!m_splash->timer().isActive());
    QVERIFY(m_splash->isVisible());
    QVERIFY(main->isVisible());
}

void tst_Splash::earlyClickShowsMainWindowFirst()
{
    m_splash->show();
    // Three ticks are well before the hand-over at 15, so no main window exists yet and the click
    // itself must bring it. Closing the splash screen with no other window open would end the
    // program.
    tick(3);
    QTest::mouseClick(m_splash.get(), Qt::LeftButton, {}, QPoint(100, 100));

    QCOMPARE(m_mainWindows.size(), 1);
    QVERIFY2(m_mainWindows.first()->isVisible(), "the click left no window open");
    QVERIFY(!m_splash->isVisible());
    QVERIFY(!m_splash->timer().isActive());
    QVERIFY(!AllowSplashTimer);
}

void tst_Splash::clickAfterHandOverKeepsMainWindow()
{
    m_splash->show();
    // 17 lies between the hand-over at 15 and the close at 20: the click closes the splash screen
    // and must not make a second main window.
    tick(17);
    QTest::mouseClick(m_splash.get(), Qt::LeftButton, {}, QPoint(400, 300));

    QCOMPARE(m_mainWindows.size(), 1);
    QVERIFY(m_mainWindows.first()->isVisible());
    QVERIFY(!m_splash->isVisible());
    QVERIFY(!m_splash->timer().isActive());
}

void tst_Splash::clickOnStripKeepsSplash_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("frame") << QStringLiteral("Frame1");
    QTest::newRow("product line") << QStringLiteral("Label1");
}

void tst_Splash::clickOnStripKeepsSplash()
{
    QFETCH(QString, target);
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    m_splash->show();
    tick(2);
    auto* w = m_splash->findChild<QWidget*>(target);
    QVERIFY(w);
    // The click goes to the child. Qt passes a mouse press that a widget ignores on to its parent,
    // where it would close the splash screen.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() - 20, w->height() / 2));

    QVERIFY(m_splash->isVisible());
    QVERIFY(m_splash->timer().isActive());
    QVERIFY(m_mainWindows.isEmpty());
    QVERIFY(m_opened.isEmpty());
}

void tst_Splash::linkTurnsBlueUnderMouseAndBlackOverFrame()
{
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash.get()));
    auto* link = part<QLabel>("labURL");
    auto* frame = part<QGroupBox>("Frame1");
    // Reads the palette anew at each call, so that the retrying comparisons see the colour change.
    auto colour = [link] { return link->palette().color(QPalette::WindowText); };
    QCOMPARE(colour(), QColor(0, 0, 0));

    QTest::mouseMove(link, link->rect().center());
    QTRY_COMPARE(colour(), QColor(0, 0, 255));
    // The colour stays until the mouse moves over the frame.
    QTest::mouseMove(link, link->rect().center() + QPoint(1, 0));
    QCOMPARE(colour(), QColor(0, 0, 255));
    QTest::mouseMove(frame, QPoint(frame->width() - 30, 40));
    QTRY_COMPARE(colour(), QColor(0, 0, 0));
    // A second round shows that the colour still follows the mouse after it has gone back to
    // black.
    QTest::mouseMove(link, link->rect().center());
    QTRY_COMPARE(colour(), QColor(0, 0, 255));
}

void tst_Splash::linkClickOpensWebAddress()
{
    // Catches the address here; without a handler the click would start the desktop's browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    m_splash->show();
    auto* link = part<QLabel>("labURL");
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());

    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().host(), branding::webAddress());
    QVERIFY2(m_splash->isVisible(), "a click on the link closed the splash screen");
}

void tst_Splash::programEndsWhenBothWindowsAreGone_data()
{
    QTest::addColumn<bool>("clickEarly");
    QTest::newRow("click before hand-over") << true;
    QTest::newRow("timer runs out (2 s)") << false;
}

void tst_Splash::programEndsWhenBothWindowsAreGone()
{
    QFETCH(bool, clickEarly);
    m_splash.reset(); // Main makes its own, which deletes itself when closed
    QPointer<frmSplash> splash = Main(factory());
    QVERIFY(AllowSplashTimer);

    // Tells the two ways to end apart: exec() would also return 0 if the program ended as soon as
    // the splash screen closed.
    bool runningWithMainAlone = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        // The first poll that finds the splash screen visible clicks it, long before the hand-over
        // at 1.5 s. In the other row nothing clicks and the timer runs its full 2 s.
        if (clickEarly && splash && splash->isVisible())
            QTest::mouseClick(splash.data(), Qt::LeftButton, {}, QPoint(100, 100));
        if (splash || m_mainWindows.isEmpty() || !m_mainWindows.first())
            return;
        // The splash screen is gone and the program still runs: close the
        // main window, which must end it.
        runningWithMainAlone = m_mainWindows.first()->isVisible();
        poll.stop();
        m_mainWindows.first()->close();
    });
    poll.start();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Ends a hanging program with 1, so the comparison with 0 below fails instead of the test
    // waiting for ever.
    connect(&giveUp, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    giveUp.start(std::chrono::seconds(6));

    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY2(runningWithMainAlone, "the program ended with the main window open");
    // Deletion on close is deferred to the event loop, so the pointer may turn null a little after
    // exec() returns. The factory does not ask for it; the code under test does.
    QTRY_VERIFY(!m_mainWindows.first()); // deleted on close
}

void tst_Splash::standardButtonsInChinese()
{
    // The button's text comes from Qt's own translation and not the program's, so without that
    // file there is nothing to compare.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_zh_CN.qm")))
        QSKIP("qt6-translations-l10n is not installed (tools/install-deps.sh installs it)");
    QVERIFY(language::install(language::Language::Chinese));
    QMessageBox box(QMessageBox::Information, QStringLiteral("TK40M调试软件"),
                    QStringLiteral("串口未打开!"), QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

QTEST_MAIN(tst_Splash)
#include "tst_splash.moc"
