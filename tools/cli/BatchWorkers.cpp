#include "BatchWorkers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoaderCalls.h"

extern char** environ;

namespace mv::cli {

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads NUL-terminated fields from a descriptor.
class FieldReader {
 public:
  explicit FieldReader(int fd) : fd_(fd) {}
  // The next field; false at the end of input.
  bool Next(std::string& field) {
    while (true) {
      if (auto nul = buffer_.find('\0'); nul != std::string::npos) {
        field = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  // Reads what is there once; false at the end of input or on error.
  bool Fill() {
    char chunk[4096];
    ssize_t n;
    do n = ::read(fd_, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Takes two whole fields when they are buffered.
  bool TakePair(std::string& a, std::string& b) {
    const auto first = buffer_.find('\0');
    if (first == std::string::npos) return false;
    const auto second = buffer_.find('\0', first + 1);
    if (second == std::string::npos) return false;
    a = buffer_.substr(0, first);
    b = buffer_.substr(first + 1, second - first - 1);
    buffer_.erase(0, second + 1);
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
};

struct Worker {
  pid_t Pid = -1;
  int ToWorker = -1;    // its standard input
  int FromWorker = -1;  // its standard output
  long Current = -1;    // the item it works on, or -1
  std::unique_ptr<FieldReader> Reader;
};

bool Spawn(const std::vector<std::string>& args, const fs::path& cwd, Worker& w, std::string& error) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    ::close(in[0]), ::close(in[1]);
    return false;
  }
  std::vector<std::string> argvStore = args;
  argvStore.emplace_back(kWorkerFlag);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies: only these two ends reach the worker.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    error = std::strerror(rc);
    return false;
  }
  w.Pid = pid;
  w.ToWorker = in[1];
  w.FromWorker = out[0];
  w.Current = -1;
  w.Reader = std::make_unique<FieldReader>(out[0]);
  return true;
}

// Closes the worker's input (it ends when it has read everything) and waits for it.
int Retire(Worker& w) {
  if (w.ToWorker >= 0) ::close(w.ToWorker);
  if (w.FromWorker >= 0) ::close(w.FromWorker);
  w.ToWorker = w.FromWorker = -1;
  int status = 0;
  if (w.Pid > 0)
    while (::waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {
    }
  w.Pid = -1;
  return status;
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status))
    return "the worker process was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "the worker process ended unexpectedly (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "the worker process ended unexpectedly";
}

}  // namespace

bool RunOnWorkers(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<WorkItem>& items, int jobs,
                  const std::function<void(std::size_t, const WorkResult&)>& done, std::string& error) {
  // A worker that is gone must not end this process with SIGPIPE.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);

  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < items.size(); ++i) queue.push_back(i);
  std::vector<Worker> workers(static_cast<std::size_t>(std::max(1, std::min<int>(jobs, static_cast<int>(items.size())))));

  auto give = [&](Worker& w) {
    while (!queue.empty()) {
      const std::size_t i = queue.front();
      const std::string msg = items[i].Input.string() + '\0' + items[i].Output.string() + '\0';
      if (!WriteAll(w.ToWorker, msg)) return false;  // the worker is gone; the item stays queued
      queue.pop_front();
      w.Current = static_cast<long>(i);
      return true;
    }
    // Nothing left: closing its input tells the worker to end.
    ::close(w.ToWorker);
    w.ToWorker = -1;
    return true;
  };

  int started = 0;
  std::string spawnError;
  for (auto& w : workers)
    if (Spawn(args, cwd, w, spawnError)) ++started;
  if (started == 0) {
    ::sigaction(SIGPIPE, &saved, nullptr);
    error = "cannot start a worker process: " + spawnError;
    return false;
  }
  for (auto& w : workers)
    if (w.Pid > 0) give(w);

  bool interrupted = false;
  while (true) {
    // Ctrl+C: no new work, and the workers are told too, so each stops the
    // file it is writing (its loader removes it) and ends.
    if (!interrupted && exporting::CancelRequested()) {
      interrupted = true;
      queue.clear();
      for (auto& w : workers)
        if (w.Pid > 0) ::kill(w.Pid, SIGINT);
    }
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    for (auto& w : workers)
      if (w.Pid > 0 && w.Current >= 0) {
        fds.push_back({w.FromWorker, POLLIN, 0});
        owners.push_back(&w);
      }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), 200) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Worker& w = *owners[k];
      const bool alive = w.Reader->Fill();
      std::string ms, failure;
      while (w.Current >= 0 && w.Reader->TakePair(ms, failure)) {
        const auto item = static_cast<std::size_t>(w.Current);
        w.Current = -1;
        WorkResult r;
        r.Failure = failure;
        r.Milliseconds = std::atoll(ms.c_str());
        done(item, r);
        if (!give(w)) break;
      }
      if (!alive && w.Current >= 0) {
        // The worker died on this item: report it and put a new worker in its place.
        const auto item = static_cast<std::size_t>(w.Current);
        w.Current = -1;
        const int status = Retire(w);
        done(item, WorkResult{HowItEnded(status), 0});
        if (!queue.empty() && Spawn(args, cwd, w, spawnError)) give(w);
      } else if (w.Current < 0 && w.ToWorker >= 0 && !queue.empty()) {
        // A write failed: the worker is gone before taking its next item.
        Retire(w);
        if (Spawn(args, cwd, w, spawnError)) give(w);
      }
    }
    // Items left but every worker gone: nobody can take them.
    bool anyAlive = false;
    for (auto& w : workers) anyAlive = anyAlive || (w.Pid > 0 && w.Current >= 0);
    if (!anyAlive && !queue.empty()) {
      for (auto& w : workers)
        if (w.Pid <= 0 && Spawn(args, cwd, w, spawnError) && give(w)) anyAlive = true;
      if (!anyAlive) {
        for (std::size_t i : queue) done(i, WorkResult{"cannot start a worker process: " + spawnError, 0});
        queue.clear();
      }
    }
  }
  for (auto& w : workers)
    if (w.Pid > 0) Retire(w);
  ::sigaction(SIGPIPE, &saved, nullptr);
  return true;
}

int ServeWorker(const std::function<std::string(const fs::path&, const fs::path&)>& process) {
  // Results go to the parent on the original standard output; anything else
  // that writes to standard output (a plug-in, say) lands on standard error.
  const int results = ::dup(STDOUT_FILENO);
  if (results < 0) return 1;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FieldReader reader(STDIN_FILENO);
  std::string input, output;
  while (reader.Next(input) && reader.Next(output)) {
    const auto start = std::chrono::steady_clock::now();
    std::string failure = process(input, output);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A NUL would split the reply.
    for (auto& c : failure)
      if (c == '\0') c = ' ';
    if (!WriteAll(results, std::to_string(ms) + '\0' + failure + '\0')) return 1;
  }
  ::close(results);
  return 0;
}

}  // namespace mv::cli
