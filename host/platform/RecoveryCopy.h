// Recovery copies: a modified board written aside, so that a crash of the
// program (a filter or loader that kills the process, a killed session) does
// not take the user's unsaved work with it.
//
// Each running program keeps at most one copy, `recovery-<pid>.mvl` in the
// state folder. The copy is written by a child process forked from the
// program: the kernel's copy-on-write gives the child a frozen picture of the
// whole scheme at the moment of the fork, so the program goes on at once and
// no edit ever waits for the disk. The child only runs the project writer
// (plain memory and file calls) and ends with _exit; it never touches the
// window system.
//
// A copy whose program is gone (no process with that number, or a process
// that is not this program) was left by an unclean end and is offered on the
// next start. A clean close, a save, and undoing back to the saved state
// remove the copy.
//
// No Qt. User-interface thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mv {

/// The folder where the program keeps its state: $XDG_STATE_HOME/marvolen
/// when that variable holds an absolute path, otherwise
/// $HOME/.local/state/marvolen. Empty when neither can be named.
std::string StateFolder();

class RecoveryCopy {
 public:
  /// Writes the copy: true when every byte went to `path`. Runs in the child.
  using Writer = std::function<bool(const std::string& path)>;

  /// The copy lives in `folder` (created on the first write, mode 0700).
  explicit RecoveryCopy(std::string folder);
  /// Waits for a writer still running; the copy stays (a crash-free end
  /// that wants it gone calls Remove()).
  ~RecoveryCopy();
  RecoveryCopy(const RecoveryCopy&) = delete;
  RecoveryCopy& operator=(const RecoveryCopy&) = delete;

  /// This process's copy.
  const std::string& Path() const { return path_; }

  /// Starts writing the copy in a child process and returns at once. false
  /// when nothing was started: no folder, the previous writer is still busy
  /// (the caller tries again later), or fork failed.
  bool Write(const Writer& writer);
  /// The writer started last has finished (reaps it). `ok` tells whether it
  /// wrote the whole copy.
  bool Finished(bool* ok = nullptr);
  /// Waits for the running writer, if any; true when the last writer succeeded.
  bool Wait();
  /// Stops a running writer and removes the copy.
  void Remove();

  /// When the last write was started (the epoch when never).
  std::chrono::steady_clock::time_point LastWrite() const { return lastWrite_; }

  /// Copies in `folder` left by programs that are gone, oldest first.
  static std::vector<std::string> Orphans(const std::string& folder);

 private:
  void Reap(bool wait);

  std::string folder_;
  std::string path_;
  pid_t child_ = -1;
  bool lastOk_ = false;
  std::chrono::steady_clock::time_point lastWrite_{};
};

}  // namespace mv
