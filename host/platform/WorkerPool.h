// Worker threads inside one host operation.
//
// Pure pixel work (the blend, copying a project's pixel blocks into a node's
// images, ...) may split a range of columns over a few threads. The threads
// belong to the call: RunSplit starts them, runs one part on the calling
// thread and joins them all before it returns, so nothing runs between host
// calls and no plug-in code ever leaves the calling (user-interface) thread.
// The work given to RunSplit must not call plug-ins, notifications or the UI,
// must not allocate scheme memory, and its parts must write disjoint memory.
//
// The number of workers comes from the environment variable
// MARVOLEN_THREADS (1 .. 16), else the machine's processor count capped at 4
// (the rule of MvThreads.h, which the plug-ins follow too).
// One worker is the same path with no thread started.
#pragma once

#include <cstddef>
#include <functional>

namespace mv {

/// How many workers a split uses (at least 1).
int WorkerCount();

/// Overrides the worker count for this process (0: back to the environment
/// and the machine). For tests and benchmarks that compare both settings.
void SetWorkerCount(int count);

/// Runs work(begin, end) over contiguous parts of [0, count) that cover it
/// exactly once, in parallel on up to WorkerCount() threads (the caller's
/// included), and returns when every part is done. Parts are no smaller than
/// `grain` items, so small jobs run on the calling thread alone. An exception
/// from a part is rethrown here after every part has finished.
void RunSplit(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace mv
