/*
 * Backs the host-call table given to loaders with one process-wide atomic cancel flag and a
 * replaceable handler for loss notices. Loaders poll IsCancelled and call ReportLoss through that
 * table.
 */
#include "LoaderCalls.h"

#include <atomic>

namespace mv::exporting {

namespace {

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

std::function<void(const std::string&)>& LossHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// The table's callback returns an int, so the flag is given as 1 or 0.
int IsCancelled() { return g_cancel.load(std::memory_order_relaxed) ? 1 : 0; }

void ReportLoss(const char* text) {
  // Nothing may throw back into the loader.
  try {
    // A null text or an empty handler does nothing.
    if (text && LossHandler()) LossHandler()(text);
  } catch (...) {
  }
}

const MvLoaderHostCalls kCalls{&IsCancelled, &ReportLoss};

}  // namespace

const MvLoaderHostCalls* LoaderCalls() { return &kCalls; }

void RequestCancel() { g_cancel.store(true, std::memory_order_relaxed); }
void ClearCancel() { g_cancel.store(false, std::memory_order_relaxed); }
bool CancelRequested() { return g_cancel.load(std::memory_order_relaxed); }

void SetLossHandler(std::function<void(const std::string&)> handler) { LossHandler() = std::move(handler); }

}  // namespace mv::exporting
