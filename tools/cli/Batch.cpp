/*
 * Turns the --batch options into a BatchJob, plans the inputs and output names, and runs this
 * process's shard of the batch. BatchCommandLine::Add declares the options and records each
 * --batch as an action where it stands. Finish validates the options after parsing and builds the
 * job. PlanBatch then collects the inputs and gives each one a target path over the whole batch,
 * marking any inputs whose targets clash. RunBatchJob keeps its shard, refuses targets that are
 * inputs, reads and writes the manifest, and skips finished or existing outputs. It runs the rest
 * on worker processes or in this process and reports them in batch order; ServeBatchWorker is the
 * worker's side.
 */
#include "Batch.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BatchManifest.h"
#include "BatchWorkers.h"
#include "LoaderCalls.h"
#include "Console.h"
#include "Workbench.h"
#include "WorkerPool.h"

namespace mv::cli {

namespace fs = std::filesystem;

namespace {

// The count followed by the matching word: Plural(1, "image", "images") gives "1 image", and
// Plural(0, ...) gives "0 images".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Lowercases ASCII through std::tolower; the unsigned char cast keeps bytes above 0x7F from
// reaching tolower as negative values, which it does not accept.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// --jobs N is the batch's share of the processors: N worker processes, and
// when there are fewer files than that, the spare processors split each
// file's pixel work. A batch's processes never use more threads between them
// than N, so --jobs 1 keeps to one processor (as a cluster slot of one core
// expects) and --jobs 2 does not oversubscribe two. The host's pool and the
// loader plug-ins both read MARVOLEN_THREADS, which the workers inherit; a
// value the user gave stays. The setting lasts for the batch: actions after
// it on the command line work as before it.
class ProcessorShare {
 public:
  // Splits jobs evenly over the processes. --jobs 8 with 3 processes gives 8/3 = 2 threads each, 6
  // in all. A processes value of 0 counts as 1, so the whole share goes to one thread count.
  ProcessorShare(int jobs, int processes) {
    // A value already in the environment wins; set_ then stays false, so the destructor leaves
    // both the variable and the worker count alone.
    if (std::getenv("MARVOLEN_THREADS")) return;
    const int threads = std::max(1, jobs / std::max(1, processes));
    ::setenv("MARVOLEN_THREADS", std::to_string(threads).c_str(), 1);
    // Set before any worker starts, so the workers inherit the variable; this process is given the
    // same count through SetWorkerCount.
    SetWorkerCount(threads);
    set_ = true;
  }
  ~ProcessorShare() {
    // Undoes only what this object set, so the next action on the command line runs with the
    // setting it had before the batch.
    if (!set_) return;
    ::unsetenv("MARVOLEN_THREADS");
    SetWorkerCount(0);
  }
  ProcessorShare(const ProcessorShare&) = delete;
  ProcessorShare& operator=(const ProcessorShare&) = delete;

 private:
  bool set_ = false;
};

}  // namespace

// Prefers the affinity mask, so a process limited to 4 of 16 processors gets 4. It falls back to
// the online processor count, then to 1 when that query fails.
int DefaultJobs() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void BatchCommandLine::Add(CLI::App& app, std::vector<Action>& actions, const fs::path& startDir) {
  startDir_ = startDir;
  // The callback runs while --batch is parsed (trigger_on_parse), so the action lands in `actions`
  // in its place among the others. expected(0, max) together with allow_extra_args lets --batch
  // take no input or several.
  batch_ = app.add_option_function<std::vector<std::string>>(
                  "--batch",
                  [this, &actions](const std::vector<std::string>& values) {
                    // Counted so that Finish can refuse a second --batch.
                    ++given_;
                    std::string label;
                    // Joins the values with spaces: --batch a b gives the label "a b".
                    for (const auto& v : values) label += (label.empty() ? "" : " ") + v;
                    Action a;
                    a.Kind = ActionKind::Batch;
                    a.Option = "--batch";
                    a.Argument = label;
                    actions.push_back(a);
                    // Given no value, CLI11 hands over one empty string.
                    for (const auto& v : values)
                      if (!v.empty()) items_.push_back(v);
                  },
                  "Apply --chain to images, writing the results to --out. INPUT is a folder (its images), an "
                  "image file or a glob in quotes (\"photos/*.jpg\"); more inputs can come from --from-list")
               ->type_name("INPUT")
               ->expected(0, CLI::detail::expected_max_vector_size)
               ->allow_extra_args()
               ->trigger_on_parse();
  // Each of these is accepted only together with --batch (needs, below), so CLI11 rejects, say,
  // --out given on its own.
  std::vector<CLI::Option*> needBatch = {
      app.add_option("--chain", chain_, "The batch's filters, applied in this order (none: convert only)")
          ->type_name("ID[:MASK],..."),
      app.add_option("--out", out_, "The batch's output folder")->type_name("DIR"),
      app.add_option("--format", format_, "The batch's output format (default: each input's own)")
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp"}, CLI::ignore_case)),
      app.add_flag("--recursive", recursive_, "Take the images of the input folders' subfolders too, keeping the "
                                              "tree under --out"),
      app.add_option("--from-list", list_, "Take inputs from FILE, one path a line ('-': standard input)")
          ->type_name("FILE"),
      app.add_option("--name", name_,
                     "Name of each output below --out: {name} the input's name without extension, {ext} the "
                     "output's extension, {dir} the input's subfolder, {n} its number in the batch (default: "
                     "{dir}/{name}.{ext})")
          ->type_name("TEMPLATE"),
      app.add_flag("--no-overwrite", noOverwrite_, "Skip (and count) inputs whose output exists"),
      app.add_option("--jobs", jobs_, "Processors to use: up to N worker processes (default: all processors)")
          ->type_name("N")
          ->check(CLI::Range(1, 256)),
      app.add_option("--shard", shard_,
                     "Take only part K of N (K from 0): the inputs whose FNV-1a 64 hash of their relative path "
                     "modulo N is K")
          ->type_name("K/N"),
      app.add_option("--manifest", manifest_,
                     "Write one JSON line per input to FILE as it ends (input, output, status, error, "
                     "milliseconds); with --resume, append")
          ->type_name("FILE"),
      app.add_flag("--resume", resume_, "Skip inputs whose output exists and whose manifest line says ok"),
  };
  for (auto* o : needBatch) o->needs(batch_);
  // Hidden from help; Finish drops this flag from the stored command line.
  app.add_flag(kWorkerFlag, worker_)->group("");  // hidden: a worker process of --jobs
}

void BatchCommandLine::Finish(std::optional<BatchJob>& batch, int argc, char** argv) const {
  // No --batch: `batch` stays empty, and no other check runs.
  if (given_ == 0) return;
  if (given_ > 1) throw CLI::ValidationError("--batch", "only one batch per run");
  BatchJob job;
  if (items_.empty() && list_.empty())
    throw CLI::ValidationError("--batch", "name a folder, files or globs to work on, or give --from-list");
  if (out_.empty()) throw CLI::ValidationError("--batch", "--out is needed: the folder the results go to");
  try {
    // An empty --chain means a plain conversion with no steps. ParseChain's ArgumentError is
    // rethrown as a CLI11 error, so it is reported like the other option errors.
    job.Chain = chain_.empty() ? std::vector<ChainStep>{} : ParseChain(chain_);
  } catch (const ArgumentError& e) {
    throw CLI::ValidationError(e.what());
  }
  job.Output = ResolvePath(out_, startDir_);
  // Lowercased so that "PNG" and "png" match; an empty value keeps each input's own format.
  job.Format = Lower(format_);
  job.Sources.Items = items_;
  job.Sources.ListFile = list_;
  job.Sources.Recursive = recursive_;
  // The template is checked now, so a bad one fails before any file is read; with no --name, the
  // job keeps its own NameTemplate.
  if (!name_.empty()) {
    const std::string why = CheckNameTemplate(name_);
    if (!why.empty()) throw CLI::ValidationError("--name " + name_ + ": " + why);
    job.NameTemplate = name_;
  }
  job.NoOverwrite = noOverwrite_;
  if (resume_ && manifest_.empty())
    throw CLI::ValidationError("--resume: give --manifest, the record of the run to resume");
  job.Resume = resume_;
  if (!manifest_.empty()) job.Manifest = ResolvePath(manifest_, startDir_);
  if (!shard_.empty()) {
    auto part = ParseShard(shard_);
    if (!part) throw CLI::ValidationError("--shard " + shard_ + ": expected K/N with 0 <= K < N, such as 0/3");
    job.Part = *part;
  }
  // jobs_ stays 0 only when --jobs was not given, because its Range check rejects 0; the processor
  // count is the default.
  job.Jobs = jobs_ > 0 ? jobs_ : DefaultJobs();
  job.Worker = worker_;
  job.StartDir = startDir_;
  // The arguments, without kWorkerFlag, are what RunOnWorkers starts the worker processes with.
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]) != kWorkerFlag) job.CommandLine.emplace_back(argv[i]);
  batch = std::move(job);
}

bool PlanBatch(Workbench& bench, BatchJob& job, std::string& error) {
  std::error_code ec;
  if (fs::exists(job.Output, ec) && !fs::is_directory(job.Output, ec)) {
    error = "--out " + job.Output.string() + ": exists and is not a folder";
    return false;
  }
  for (const auto& item : job.Sources.Items) {
    const fs::path p = ResolvePath(item, job.StartDir);
    // Canonical forms are compared, so "--out ./photos/" and "--batch photos" are caught as the
    // same folder. Only folder inputs are checked here; RunBatchJob compares single files by
    // inode.
    if (fs::is_directory(p, ec) && fs::weakly_canonical(job.Output, ec) == fs::weakly_canonical(p, ec)) {
      error = "--out " + job.Output.string() + ": is the input folder; the results would overwrite the inputs";
      return false;
    }
  }
  // A file found in a folder counts as an input when the bench says it looks loadable. The output
  // folder is passed so that a recursive walk leaves it out.
  if (!CollectInputs(job.Sources, job.StartDir, [&bench](const fs::path& f) { return bench.LooksLoadable(f); },
                     job.Output, job.Inputs, error))
    return false;

  // Output names over the whole batch, so that every shard agrees on them
  // and on which of two inputs with one output name writes it (the first).
  std::map<fs::path, std::size_t> claimed;
  job.Targets.clear();
  // One slot per input; an empty string means the input does not clash.
  job.Clashes.assign(job.Inputs.size(), std::string());
  for (std::size_t i = 0; i < job.Inputs.size(); ++i) {
    std::string why;
    const fs::path rel = ExpandName(job.NameTemplate, job.Inputs[i], job.Format, why);
    if (rel.empty()) {
      error = "--name " + job.NameTemplate + ": " + job.Inputs[i].Relative + ": " + why;
      return false;
    }
    // Normalized so that "out/a/../b.png" and "out/b.png" meet as one key in `claimed`.
    job.Targets.push_back((job.Output / rel).lexically_normal());
    // emplace keeps the first index for a path. With --format png, a.jpg and a.png both expand to
    // "a.png", so the second input gets a clash message that names the first.
    auto [it, fresh] = claimed.emplace(job.Targets.back(), i);
    if (!fresh)
      job.Clashes[i] = "its result " + rel.generic_string() + " would overwrite the result of " +
                       job.Inputs[it->second].Relative;
  }
  return true;
}

namespace {

// Reports the batch's files in their order, whatever order they end in: the
// progress lines, and the failures for the summary.
class InOrderReport {
 public:
  InOrderReport(std::vector<std::string> names, bool terminal)
      : names_(std::move(names)), progress_(static_cast<int>(names_.size()), terminal), done_(names_.size()) {}

  // Stores file k's result ("" for success) and prints every finished file in a row from next_ on.
  // If file 2 ends before files 0 and 1, nothing prints until they arrive; then 0, 1 and 2 print
  // in order. Begin and End are called back to back at print time.
  void Ended(std::size_t k, const std::string& failure) {
    done_[k] = failure;
    while (next_ < done_.size() && done_[next_]) {
      progress_.Begin(static_cast<int>(next_), names_[next_]);
      progress_.End(static_cast<int>(next_), names_[next_], *done_[next_]);
      if (!done_[next_]->empty()) failures_.emplace_back(names_[next_], *done_[next_]);
      ++next_;
    }
  }
  void Finish() { progress_.Finish(); }
  const std::vector<std::pair<std::string, std::string>>& Failures() const { return failures_; }

 private:
  std::vector<std::string> names_;
  BatchProgress progress_;
  // nullopt means not ended yet; an empty string means success.
  std::vector<std::optional<std::string>> done_;
  std::size_t next_ = 0;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace

bool RunBatchJob(Workbench& bench, const Action& a, const BatchJob& job) {
  auto fail = [&a](const std::string& why) {
    PrintError(a.Label() + ": " + why);
    return false;
  };
  std::error_code ec;
  if (!bench.CanReadImages()) return fail("no loader plug-in that reads images is loaded");
  if (job.Inputs.empty()) return fail("no image files to work on");

  // This run's share, in batch order.
  std::vector<std::size_t> mine;
  // Every process computes the same shard test, so each keeps a disjoint share, still in batch
  // order.
  for (std::size_t i = 0; i < job.Inputs.size(); ++i)
    if (InShard(job.Inputs[i], job.Part)) mine.push_back(i);

  fs::create_directories(job.Output, ec);
  // The result of create_directories is judged by this check; ec carries its error message.
  if (!fs::is_directory(job.Output, ec))
    return fail("cannot create the output folder " + job.Output.string() + ": " + ec.message());
  // Refuse before writing anything when a result would land on an input
  // (the same file reached through a link): inputs known by device and inode.
  std::map<std::pair<dev_t, ino_t>, std::size_t> inputFiles;
  // All inputs are recorded, not just this shard's, because a target in this shard may be another
  // shard's input. Inputs that cannot be stat'd are left out.
  for (std::size_t i = 0; i < job.Inputs.size(); ++i) {
    struct stat st {};
    if (::stat(job.Inputs[i].Path.c_str(), &st) == 0) inputFiles.emplace(std::make_pair(st.st_dev, st.st_ino), i);
  }
  for (std::size_t i : mine) {
    struct stat st {};
    // A target that does not exist yet cannot be an input.
    if (::stat(job.Targets[i].c_str(), &st) != 0) continue;
    // stat follows symbolic links, and hard links share an inode, so a match on device and inode
    // catches an input reached under another name.
    if (auto it = inputFiles.find({st.st_dev, st.st_ino}); it != inputFiles.end())
      return fail("refused: " + job.Targets[i].string() + " is the input file " + job.Inputs[it->second].Path.string());
  }

  std::map<std::string, ManifestEntry> before;
  std::string error;
  // Read before the writer opens the file. The entries are keyed by input path, and the last line
  // for an input wins.
  if (job.Resume && !ReadManifest(job.Manifest, before, error)) return fail("--manifest " + job.Manifest.string() + ": " + error);
  ManifestWriter manifest;
  // With --resume the manifest is appended to; otherwise it is emptied.
  if (!job.Manifest.empty() && !manifest.Open(job.Manifest, job.Resume, error))
    return fail("--manifest " + job.Manifest.string() + ": " + error);
  bool manifestOk = true;
  auto record = [&](std::size_t i, const char* status, const std::string& why, long long ms) {
    if (!manifest.IsOpen()) return;
    // Write is called first, so every line is attempted; a failure clears manifestOk for good but
    // does not stop the batch.
    manifestOk = manifest.Write({job.Inputs[i].Path.string(), job.Targets[i].string(), status, why, ms}) && manifestOk;
  };

  // What is left to do: skip what an earlier run finished (--resume) and
  // outputs that exist (--no-overwrite).
  std::vector<std::size_t> todo;
  std::size_t resumed = 0, skipped = 0;
  for (std::size_t i : mine) {
    const bool exists = fs::exists(job.Targets[i], ec);
    // An input is skipped as done only when its output exists and its last manifest line says ok.
    // A failed or missing entry, or a deleted output, runs it again. Resumed inputs get no new
    // manifest line.
    if (job.Resume && exists) {
      auto it = before.find(job.Inputs[i].Path.string());
      if (it != before.end() && it->second.Status == "ok") {
        ++resumed;
        continue;
      }
    }
    // A clashing input is not skipped even when its output exists, because that output belongs to
    // the first input. The clash is reported as a failure below.
    if (job.NoOverwrite && exists && job.Clashes[i].empty()) {
      ++skipped;
      record(i, "skipped", "the output exists", 0);
      continue;
    }
    todo.push_back(i);
  }

  std::vector<std::string> names;
  for (std::size_t i : todo) names.push_back(job.Inputs[i].Relative);
  const char* term = std::getenv("TERM");
  // Live progress only when standard error is a terminal whose TERM is not "dumb".
  InOrderReport report(names, ::isatty(STDERR_FILENO) && !(term && std::string(term) == "dumb"));

  auto finished = [&](std::size_t k, const std::string& failure, long long ms) {
    record(todo[k], failure.empty() ? "ok" : "failed", failure, ms);
    report.Ended(k, failure);
  };

  // Clashes fail without being run; the rest go to this process or the workers.
  std::vector<std::size_t> run;  // positions in todo
  // Clashes are reported as failures at once, in their place in the order.
  for (std::size_t k = 0; k < todo.size(); ++k) {
    if (!job.Clashes[todo[k]].empty())
      finished(k, job.Clashes[todo[k]], 0);
    else
      run.push_back(k);
  }
  // Never more processes than files to run: 2 files with --jobs 8 start 2 processes, and
  // ProcessorShare gives each 8/2 = 4 threads.
  const int jobs = std::min<int>(job.Jobs, static_cast<int>(run.size()));
  // Lives until the function returns, so the thread setting covers the in-process fallback too and
  // is restored afterwards.
  const ProcessorShare share(job.Jobs, jobs);
  bool workersRan = false;
  if (jobs > 1) {
    std::vector<WorkItem> items;
    for (std::size_t k : run) items.push_back({job.Inputs[todo[k]].Path, job.Targets[todo[k]]});
    workersRan = RunOnWorkers(
        job.CommandLine, job.StartDir, items, jobs,
        [&](std::size_t w, const WorkResult& r) { finished(run[w], r.Failure, r.Milliseconds); }, error);
    // When the workers could not be used, the loop below processes every file in run in this
    // process.
    if (!workersRan) PrintError(a.Label() + ": " + error + "; working in this process instead");
  }
  if (!workersRan) {
    for (std::size_t k : run) {
      // Cancellation is checked between files; a file already started runs to its end.
      if (exporting::CancelRequested()) break;  // Ctrl+C: no further file
      const auto start = std::chrono::steady_clock::now();
      const std::string failure = bench.ProcessFile(job.Inputs[todo[k]].Path, job.Targets[todo[k]], job);
      finished(k, failure,
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
  }
  report.Finish();
  // An interrupted batch returns false without the summary lines.
  if (exporting::CancelRequested()) {
    PrintError(a.Label() + ": interrupted; the file being written was removed");
    return false;
  }

  if (resumed) PrintError(a.Label() + ": " + Plural(resumed, "image was", "images were") + " done before (--resume)");
  if (skipped) PrintError(a.Label() + ": " + Plural(skipped, "image", "images") + " skipped: the output exists (--no-overwrite)");
  if (!manifestOk) PrintError(a.Label() + ": --manifest " + job.Manifest.string() + ": a line could not be written");
  const auto& failures = report.Failures();
  // Success also needs every manifest line written.
  if (failures.empty()) {
    bench.Status(a.Label() + ": " + Plural(todo.size(), "image", "images") + " written to " + job.Output.string());
    return manifestOk;
  }
  // One line per failure, each made printable on its own.
  std::vector<std::string> lines = {a.Label() + ": " + std::to_string(failures.size()) + " of " +
                                    Plural(todo.size(), "image", "images") + " failed:"};
  // One line per failure, in batch order, as the report collected them.
  for (const auto& [file, why] : failures) lines.push_back("  " + file + ": " + why);
  PrintErrorLines(lines);
  return false;
}

int ServeBatchWorker(Workbench& bench, const BatchJob& job) {
  // Workers call the same ProcessFile with the same job, so a file's result does not depend on
  // where it ran.
  return ServeWorker([&](const fs::path& in, const fs::path& out) { return bench.ProcessFile(in, out, job); });
}

MutedStandardError::MutedStandardError(bool mute) {
  if (!mute) return;
  // Flushed first so that text already buffered reaches the real standard error before it is
  // redirected.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // If any step fails, each descriptor opened is closed and saved_ becomes -1, so standard error
  // stays as it was and Restore does nothing.
  if (saved_ < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
    if (null >= 0) ::close(null);
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    return;
  }
  ::close(null);
}

void MutedStandardError::Restore() {
  if (saved_ < 0) return;
  // Text written while muted is flushed to /dev/null first. Setting saved_ to -1 makes a second
  // call, such as the destructor's after an explicit Restore, do nothing.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace mv::cli
