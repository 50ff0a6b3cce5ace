#include "RecoveryCopy.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace mv {
namespace {

constexpr const char* kPrefix = "recovery-";
constexpr const char* kSuffix = ".mvl";

std::string LinkTarget(const std::string& link) {
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

/// The process number a copy's name carries, or -1 for any other name.
pid_t PidOfCopy(const std::string& name) {
  const std::string prefix = kPrefix, suffix = kSuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return static_cast<pid_t>(std::stol(digits));
}

/// The process runs this very program (so its copy is still in use).
bool IsRunningInstance(pid_t pid) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A live process with that number: ours only if it runs the same program.
  // One we may not inspect belongs to somebody else, so it is not ours.
  const std::string self = LinkTarget("/proc/self/exe");
  const std::string other = LinkTarget("/proc/" + std::to_string(pid) + "/exe");
  return !self.empty() && self == other;
}

}  // namespace

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/marvolen";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/marvolen";
  return {};
}

RecoveryCopy::RecoveryCopy(std::string folder) : folder_(std::move(folder)) {
  if (!folder_.empty()) path_ = folder_ + "/" + kPrefix + std::to_string(::getpid()) + kSuffix;
}

RecoveryCopy::~RecoveryCopy() { Reap(true); }

void RecoveryCopy::Reap(bool wait) {
  if (child_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child_, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;  // still running
  lastOk_ = r == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  child_ = -1;
}

bool RecoveryCopy::Write(const Writer& writer) {
  if (path_.empty()) return false;
  Reap(false);
  if (child_ > 0) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (!std::filesystem::is_directory(folder_, ec)) return false;
  ::chmod(folder_.c_str(), 0700);  // the copies hold the user's pictures

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child: a frozen copy of the program's memory. It writes and ends
    // without running any of the program's exit code.
    ::setpriority(PRIO_PROCESS, 0, 10);
    bool ok = false;
    try {
      ok = writer(path_);
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  child_ = pid;
  lastWrite_ = std::chrono::steady_clock::now();
  return true;
}

bool RecoveryCopy::Finished(bool* ok) {
  Reap(false);
  if (child_ > 0) return false;
  if (ok) *ok = lastOk_;
  return true;
}

bool RecoveryCopy::Wait() {
  Reap(true);
  return lastOk_;
}

void RecoveryCopy::Remove() {
  // The writer replaces the copy only when it is complete, so it must end
  // before the copy can be gone for good.
  Reap(true);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<std::string> RecoveryCopy::Orphans(const std::string& folder) {
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t pid = PidOfCopy(name);
    if (pid < 0 || IsRunningInstance(pid)) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    found.emplace_back(it->last_write_time(e2), it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

}  // namespace mv
