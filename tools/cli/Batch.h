// The batch: apply one chain to many images. This unit runs it: the batch's
// options, the plan (inputs, output names, shard, skips), the manifest, the
// worker processes and the progress. What happens to one file ("load it, run
// the chain, write the output") is Workbench::ProcessFile, the same in this
// process and in every worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace mv::cli {

class Workbench;

/// The batch's options on the command line.
class BatchCommandLine {
 public:
  /// Declares --batch and its options on `app`. --batch is an action: it is
  /// appended to `actions` where it stands.
  void Add(CLI::App& app, std::vector<Action>& actions, const std::filesystem::path& startDir);
  /// After parsing: fills `batch` when --batch was given. `argv` is kept to
  /// start the workers with. Throws CLI::ValidationError.
  void Finish(std::optional<BatchJob>& batch, int argc, char** argv) const;

 private:
  std::filesystem::path startDir_;
  CLI::Option* batch_ = nullptr;
  std::vector<std::string> items_;
  std::string chain_, out_, format_, list_, name_, shard_, manifest_;
  bool recursive_ = false, noOverwrite_ = false, resume_ = false, worker_ = false;
  int jobs_ = 0;
  int given_ = 0;  // how often --batch was given
};

/// The number of processors this process may run on.
int DefaultJobs();

/// Once the plug-ins are loaded: collects the inputs and names their outputs,
/// checks the output folder. Reads the list file, so it runs once, in the
/// parent. false with `error` naming the option at fault.
bool PlanBatch(Workbench& bench, BatchJob& job, std::string& error);

/// Runs the planned batch (this run's shard of it) and reports as it goes;
/// false when a file failed or nothing could be done (already reported).
bool RunBatchJob(Workbench& bench, const Action& action, const BatchJob& job);

/// The worker's side of --jobs: serves files from standard input.
int ServeBatchWorker(Workbench& bench, const BatchJob& job);

/// Sends standard error to /dev/null until Restore: a worker's plug-in
/// loading repeats the messages the parent has already shown.
class MutedStandardError {
 public:
  explicit MutedStandardError(bool mute);
  ~MutedStandardError() { Restore(); }
  MutedStandardError(const MutedStandardError&) = delete;
  MutedStandardError& operator=(const MutedStandardError&) = delete;
  void Restore();

 private:
  int saved_ = -1;
};

}  // namespace mv::cli
