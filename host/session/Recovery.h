// Keeping a recovery copy of a modified board.
//
// After every change the caller (the main window) asks Changed(): while the
// board differs from what was saved, a copy of it is written at most once a
// minute (the first change at once), through the project writer in a child
// process (RecoveryCopy), so the edit does not wait for the disk. When the
// board is back to its saved state, or the program closes cleanly, the copy
// goes. The caller owns the clock's other half: Changed() says in how many
// milliseconds a change not yet in the copy is due, and the caller calls
// Changed() again then.
//
// No Qt. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "RecoveryCopy.h"

namespace mv {

class Session;

class SessionRecovery {
 public:
  /// The least time between two copies.
  static constexpr std::chrono::milliseconds kInterval{60'000};
  /// When a copy is due but the previous writer is still busy.
  static constexpr std::chrono::milliseconds kRetry{1'000};

  /// Copies of `session` (not owned; it outlives this) go to `folder`
  /// (StateFolder() in the program; nothing is written when it is empty).
  SessionRecovery(Session& session, std::string folder);

  /// After a change: writes or removes the copy as described above. Returns
  /// the milliseconds until the next call is due, or -1 when none is needed.
  long long Changed();
  /// A clean end, or a board nobody needs to recover: the copy goes.
  void Discard();
  /// This program's copy.
  const std::string& Path() const { return copy_.Path(); }
  /// Waits for a writer still running; true when the last copy was complete.
  bool WaitForWriter() { return copy_.Wait(); }

 private:
  Session& session_;
  RecoveryCopy copy_;
  bool haveCopy_ = false;             // a copy of ours may exist on disk
  std::uint64_t copiedState_ = ~std::uint64_t(0);  // the history state in the copy
};

}  // namespace mv
