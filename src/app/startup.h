// Start-up of the console.
#pragma once

#include "frmsplash.h"

/// Shows the splash screen, which later shows the main window that
/// `createMainWindow` makes, and returns; the caller then runs the event
/// loop. Both windows delete themselves when closed, and the program ends
/// when both are gone.
frmSplash* Main(frmSplash::MainWindowFactory createMainWindow);
