#include "frmsplash.h"

#include "appicon.h"
#include "branding.h"
#include "fonts.h"
#include "splashpicture.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QUrl>

namespace
{
constexpr qreal TextPt = 9;
const QColor LinkIdle(0, 0, 0);
const QColor LinkHover(0, 0, 255);
// The strip's caption sits on its border line.
const QString StripStyle = QStringLiteral(
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; padding: 0px 2px; }");
} // namespace

frmSplash::frmSplash(MainWindowFactory createMainWindow, QWidget* parent)
    : QWidget(parent), m_createMainWindow(std::move(createMainWindow))
{
    fonts::installFontSubstitutions();

    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowIcon(appicon::icon());
    // No border, no title bar, no task-bar entry.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    // Splash windows are left out of the quit-on-last-window rule by default;
    // this one counts, so the program ends only when it and the main window
    // are both gone.
    setAttribute(Qt::WA_QuitOnClose, true);
    // On a small screen (or a large text scale) the splash screen is drawn
    // smaller, everything by the same factor, so it never runs off the edges.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    m_scale = screen ? fitScale(area.size()) : 1;
    const auto scaled = [this](int v) { return qRound(v * m_scale); };
    const auto scaledRect = [&](int x, int y, int w, int h) {
        return QRect(scaled(x), scaled(y), scaled(w), scaled(h));
    };
    setFixedSize(scaled(SplashWidth), scaled(SplashHeight));
    setFont(fonts::songTi(TextPt * m_scale));
    if (screen)
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);

    m_picture = splashpicture::draw();

    Frame1 = new QGroupBox(tr("版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setStyleSheet(StripStyle);
    Frame1->setGeometry(scaledRect(0, 642, SplashWidth, 67));
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(fonts::songTi(TextPt * m_scale));
    Label1->setGeometry(scaledRect(9, 18, 484, 19));
    Label1->installEventFilter(this);

    labURL = new QLabel(branding::webAddress(), Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setFont(fonts::songTi(TextPt * m_scale));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->move(scaled(346), scaled(36));
    labURL->adjustSize();
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);
    setLinkColour(LinkIdle);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(TickPeriod);
    connect(&Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    Form_Load();
}

frmSplash::~frmSplash() = default;

void frmSplash::Form_Load()
{
    Label1->setText(tr("TK40-M 变送模块调试软件 ") + branding::makerName() + QLatin1Char(' ') +
                    branding::version());
}

void frmSplash::Form_Activate()
{
    if (AllowSplashTimer) {
        if (!Timer1.isActive())
            Timer1.start();
    } else {
        Timer1.stop();
    }
}

void frmSplash::Timer1_Timer()
{
    // Loading the main window may run a nested event loop (a message box);
    // ticks arriving meanwhile are not counted, so the hand-over timeline
    // resumes once the main window has finished loading.
    if (m_inTick)
        return;
    QScopedValueRollback<bool> busy(m_inTick, true);

    ++SplashTicks;
    if (SplashTicks == ShowMainTick) {
        AllowSplashTimer = false;
        showMainWindow();
    } else if (SplashTicks == CloseTick) {
        Timer1.stop();
        SplashTicks = 0;
        close();
    }
}

void frmSplash::Form_Click()
{
    Timer1.stop();
    // A click before the hand-over would otherwise leave no window open and
    // end the program: show the main window first.
    if (!m_mainWindow) {
        AllowSplashTimer = false;
        showMainWindow();
    }
    close();
}

void frmSplash::labURL_Click()
{
    // The shell's answer is not reported.
    QDesktopServices::openUrl(QUrl::fromUserInput(labURL->text()));
}

void frmSplash::showMainWindow()
{
    if (!m_mainWindow && m_createMainWindow)
        m_mainWindow = m_createMainWindow();
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    m_mainWindow->activateWindow();
}

void frmSplash::setLinkColour(const QColor& colour)
{
    QPalette pal = labURL->palette();
    pal.setColor(QPalette::WindowText, colour);
    labURL->setPalette(pal);
}

qreal frmSplash::fitScale(const QSize& available)
{
    if (available.width() <= 0 || available.height() <= 0)
        return 1;
    return qMin<qreal>(
        1, qMin(qreal(available.width()) / SplashWidth, qreal(available.height()) / SplashHeight));
}

void frmSplash::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_scale < 1) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(m_scale, m_scale);
    }
    p.drawPixmap(0, 0, m_picture);
}

void frmSplash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the splash screen activates it; a window manager that does not
    // activate splash windows must not keep the timer from starting.
    Form_Activate();
}

void frmSplash::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Form_Click();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == labURL) {
        if (type == QEvent::MouseMove) {
            setLinkColour(LinkHover);
            return true; // not passed on to the frame, which would reset it
        }
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            return true;
        if (type == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                labURL->rect().contains(mouse->position().toPoint()))
                labURL_Click();
            return true;
        }
    } else if (watched == Frame1 || watched == Label1) {
        if (type == QEvent::MouseMove) {
            setLinkColour(LinkIdle);
            return true;
        }
        // Clicks on the strip do not close the splash screen.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
            type == QEvent::MouseButtonDblClick)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
