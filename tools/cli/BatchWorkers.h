// Batch worker processes. The model is single-threaded by design, so a batch
// runs in parallel as separate processes: the tool starts itself again
// (/proc/self/exe) with its own command line and the hidden flag
// --batch-worker. A worker loads the same plug-ins into its own registry and
// scheme, then reads work from standard input and answers on standard output:
//   parent -> worker:  INPUT \0 OUTPUT \0        (absolute paths)
//   worker -> parent:  MILLISECONDS \0 FAILURE \0 (FAILURE empty when it worked)
// The worker ends when its standard input ends. A fresh program image rather
// than a plain fork: the parent may already hold plug-ins and the threads
// Qt's image I/O starts, which a forked child would inherit half-alive.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mv::cli {

/// The hidden flag that makes marvolen-cli a batch worker.
inline constexpr const char* kWorkerFlag = "--batch-worker";

struct WorkItem {
  std::filesystem::path Input;
  std::filesystem::path Output;
};

struct WorkResult {
  std::string Failure;  // empty: written
  long long Milliseconds = 0;
};

/// Runs `items` on up to `jobs` worker processes started as
/// `/proc/self/exe args... --batch-worker` in folder `cwd`. `done` is called
/// in this process as each item ends, in the order they end. A worker that
/// dies takes only its current item with it (reported as a failure); a new
/// one takes its place while items remain. false with `error` when not one
/// worker could be started.
bool RunOnWorkers(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::vector<WorkItem>& items, int jobs,
                  const std::function<void(std::size_t, const WorkResult&)>& done, std::string& error);

/// The worker's side: serves items from standard input until it ends.
/// `process` writes one output and returns "" or the reason it failed.
/// Returns the process's exit status.
int ServeWorker(const std::function<std::string(const std::filesystem::path&, const std::filesystem::path&)>& process);

}  // namespace mv::cli
