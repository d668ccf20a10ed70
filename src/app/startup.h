// Start-up of the console.
#pragma once

#include "frmsplash.h"

/// Shows the splash screen, which later shows the main window that
/// `createMainWindow` makes, and returns; the caller then runs the event
/// loop. Both windows delete themselves when closed, and the program ends
/// when both are gone.
frmSplash* Main(frmSplash::MainWindowFactory createMainWindow);

/// Installs Qt's own Chinese translations (qtbase_zh_CN, Debian package
/// qt6-translations-l10n) in the application, so that standard buttons read
/// "确定" whatever the desktop's language. False when they are not installed;
/// the buttons then keep Qt's English texts.
bool installQtTranslations();
