// The simulator's main loop: the pseudo-terminal, pacing of the replies at
// the module's baud rate, the control socket and the signals.
#pragma once

#include "simulator.h"

namespace sim
{

/// Runs until SIGINT, SIGTERM or the control command "quit". Prints the
/// terminal's path as the first line of standard output. Returns the exit
/// code of the program.
int runSimulator(const Options& options);

} // namespace sim
