// RunSplit: every item of the range exactly once, in contiguous parts, on at
// most the configured number of threads (the caller's among them), small jobs
// on the caller alone, and a part's exception rethrown after all parts end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "WorkerPool.h"

using namespace mv;

namespace {

// Sets the worker count for one test; the destructor's 0 takes the override away again, so the
// count goes back to its default.
class WorkerCountScope {
 public:
  explicit WorkerCountScope(int n) { SetWorkerCount(n); }
  ~WorkerCountScope() { SetWorkerCount(0); }
};

struct SplitCase {
  int workers;
  std::size_t count, grain;
  std::size_t maxParts;  // what the split may use at most
};

class RunSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RunSplitTest, CoversTheRangeOnceInAtMostTheAllowedParts) {
  const SplitCase c = GetParam();
  WorkerCountScope scope(c.workers);
  // The counters are atomic because parts can write to them from several threads at once.
  std::vector<std::atomic<int>> hits(c.count);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::size_t parts = 0;
  RunSplit(c.count, c.grain, [&](std::size_t from, std::size_t to) {
    EXPECT_LT(from, to);
    for (std::size_t i = from; i < to; ++i) ++hits[i];
    std::lock_guard<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
    ++parts;
  });
  for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i], 1) << i;
  EXPECT_LE(parts, c.maxParts);
  // Each part ran on a thread of its own, so the number of distinct thread ids equals the number
  // of parts.
  EXPECT_EQ(threads.size(), parts) << "one part per thread";
  if (parts == 1) {
    EXPECT_EQ(*threads.begin(), std::this_thread::get_id()) << "a single part runs on the caller";
  }
}

// Worked limits: with 4 workers and 3 items there are at most 3 parts, one item each. A grain of
// 600 out of 1000 allows only one part, and a grain of 300 allows 3. With 0 items nothing runs, so
// both the parts count and the thread set stay at 0.
INSTANTIATE_TEST_SUITE_P(
    Pool, RunSplitTest,
    ::testing::Values(SplitCase{1, 1000, 1, 1}, SplitCase{2, 1000, 1, 2}, SplitCase{3, 1001, 1, 3},
                      SplitCase{4, 7, 1, 4}, SplitCase{4, 3, 1, 3}, SplitCase{4, 1000, 600, 1},
                      SplitCase{4, 1000, 300, 3}, SplitCase{16, 5000, 1, 16}, SplitCase{2, 0, 1, 0}),
    [](const auto& info) {
      const SplitCase& c = info.param;
      std::ostringstream name;
      name << "w" << c.workers << "_n" << c.count << "_g" << c.grain;
      return name.str();
    });

// Two workers split 100 items into two parts. Part 0 throws, the other part still finishes
// (finished is 1), and only then does RunSplit rethrow.
TEST(RunSplit, AnExceptionFromAPartArrivesAfterEveryPartHasRun) {
  WorkerCountScope scope(2);
  std::atomic<int> finished{0};
  EXPECT_THROW(RunSplit(100, 1,
                        [&](std::size_t from, std::size_t) {
                          if (from == 0) throw std::runtime_error("part 0");
                          ++finished;
                        }),
               std::runtime_error);
  EXPECT_EQ(finished, 1);
}

TEST(RunSplit, TheWorkerCountComesFromTheOverrideThenTheEnvironment) {
  {
    WorkerCountScope scope(3);
    EXPECT_EQ(WorkerCount(), 3);
  }
  EXPECT_GE(WorkerCount(), 1);
  SetWorkerCount(99);
  // An override above the limit is capped at 16.
  EXPECT_EQ(WorkerCount(), 16);
  SetWorkerCount(0);
}

}  // namespace
