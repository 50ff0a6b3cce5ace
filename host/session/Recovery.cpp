/*
 * Decides after each change whether the recovery copy is written, kept or removed, keyed on the
 * history position. A position already in the copy writes nothing, and one reached within
 * kInterval of the last write returns the remaining wait instead of writing.
 */
#include "Recovery.h"

#include <utility>

#include "Session.h"

namespace mv {

SessionRecovery::SessionRecovery(Session& session, std::string folder)
    : session_(session), copy_(std::move(folder)) {}

long long SessionRecovery::Changed() {
  if (copy_.Path().empty()) return -1;
  if (!session_.Modified()) {
    if (haveCopy_) Discard();
    return -1;
  }
  const std::uint64_t state = session_.History().Position();
  if (state == copiedState_) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (haveCopy_) {
    const auto next = copy_.LastWrite() + kInterval;
    // The +1 makes up for the truncation to whole milliseconds, so the caller's next call lands at
    // or after the due time.
    if (now < next) return std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  }
  TSchemeManager& scheme = session_.Scheme();
  if (!copy_.Write([&scheme](const std::string& path) { return scheme.SaveToFile(path); }))
    return kRetry.count();
  haveCopy_ = true;
  copiedState_ = state;
  return -1;
}

void SessionRecovery::Discard() {
  copy_.Remove();
  haveCopy_ = false;
  copiedState_ = ~std::uint64_t(0);
}

}  // namespace mv
