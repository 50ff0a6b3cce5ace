// How many threads one operation's pixel work may use, the same rule for the
// host and for the plug-ins: MARVOLEN_THREADS (1 .. 16) when it is set to a
// number, else the machine's processor count capped at 4. Read anew at each
// call, so a process may set the variable before the work it governs.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace mv {

inline constexpr int kMaxPixelThreads = 16;

inline int PixelThreadsFromEnvironment() {
  if (const char* text = std::getenv("MARVOLEN_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return static_cast<int>(std::min<long>(n, kMaxPixelThreads));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, 4);
}

}  // namespace mv
