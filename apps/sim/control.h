// Client side of the simulator's control socket, for tests and scripts.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace sim
{

/// Sends one command line to the control socket at `path` and returns the
/// answer line ("ok ..." or "error: ..."); nothing when the socket can't be
/// reached or no answer comes within `timeout`.
std::optional<QString>
sendControl(const QString& path, const QString& command,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

} // namespace sim
