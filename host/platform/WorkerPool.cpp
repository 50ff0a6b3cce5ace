/*
 * Splits [0, count) into contiguous parts and runs one per short-lived thread, with the calling
 * thread taking part 0 and any part whose thread could not start. Every thread is joined before
 * RunSplit returns or rethrows. The worker count comes from a process-wide override, else from a
 * value read once from the environment.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "MvThreads.h"

namespace mv {

namespace {

// 0 means no override. SetWorkerCount stores values clamped to [0, kMaxPixelThreads].
std::atomic<int> g_override{0};

}  // namespace

int WorkerCount() {
  const int forced = g_override.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  // Read on the first call only; the static's initialisation is thread-safe.
  static const int fromEnvironment = PixelThreadsFromEnvironment();
  return fromEnvironment;
}

void SetWorkerCount(int count) { g_override.store(std::clamp(count, 0, kMaxPixelThreads), std::memory_order_relaxed); }

void RunSplit(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& work) {
  if (count == 0) return;
  // Caps the parts so each has about `grain` items: count 100 and grain 30 give at most 3 parts. A
  // grain of 0 counts as 1.
  const std::size_t byGrain = std::max<std::size_t>(1, count / std::max<std::size_t>(grain, 1));
  const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(WorkerCount()), byGrain);
  if (parts <= 1) {
    work(0, count);
    return;
  }
  // Part k covers [k * count / parts, (k + 1) * count / parts).
  const auto bound = [&](std::size_t k) { return count / parts * k + count % parts * k / parts; };
  std::vector<std::exception_ptr> errors(parts);
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  try {
    // Splitting count into quotient and remainder keeps count * k from overflowing. For count 10
    // and parts 3, the bounds are 0, 3, 6, 10.
    for (std::size_t k = 1; k < parts; ++k)
      threads.emplace_back([&, k] {
        try {
          work(bound(k), bound(k + 1));
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
  } catch (...) {
    // No thread for a part: it runs below, on this thread.
  }
  try {
    work(bound(0), bound(1));
  } catch (...) {
    errors[0] = std::current_exception();
  }
  // Parts from threads.size() + 1 onward got no thread because emplace_back threw, so they run
  // here, in order.
  for (std::size_t k = threads.size() + 1; k < parts; ++k) {
    try {
      work(bound(k), bound(k + 1));
    } catch (...) {
      errors[k] = std::current_exception();
    }
  }
  for (std::thread& t : threads) t.join();
  // After every join, only the exception of the lowest-numbered failing part is rethrown.
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace mv
