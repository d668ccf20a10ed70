/*
 * Wraps the caller's factory so that any window it makes deletes itself on close, then shows a
 * splash screen that holds the wrapped factory; an empty factory yields a null window.
 */
#include "startup.h"

bool AllowSplashTimer = false;

frmSplash* Main(frmSplash::MainWindowFactory createMainWindow)
{
    auto factory = [create = std::move(createMainWindow)]() -> QWidget* {
        QWidget* window = create ? create() : nullptr;
        if (window) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setAttribute(Qt::WA_QuitOnClose);
        }
        return window;
    };
    AllowSplashTimer = true;
    auto* splash = new frmSplash(std::move(factory));
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    splash->activateWindow();
    return splash;
}
