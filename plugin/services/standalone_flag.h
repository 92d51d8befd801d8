// Process-wide flag: set once the engine runs inside the standalone
// application (the VST2 shell sets it when the host's product string is the
// standalone host's own); never cleared. Read with relaxed order.
#pragma once

#include <atomic>

inline std::atomic<bool> IsStandalone{false};
// The same flag under the name the host-interface code uses.
inline std::atomic<bool>& IsRunningInOwnStandalone = IsStandalone;
