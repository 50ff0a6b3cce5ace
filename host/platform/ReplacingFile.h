// Writing a file so that it replaces an existing one only when complete.
//
// Used by every file the program writes: the project writer and the loader
// plug-ins' image writers. It links the standard library and POSIX only, so
// the plug-ins can carry it too.
//
// The policy, in one place:
// - The new contents go to a temporary file with a short fixed-length name
//   (".mv-XXXXXXXX.tmp") in the folder of the file really replaced, and are
//   renamed over it only by Commit: a failed write leaves the previous file
//   as it was and no temporary file behind. Any name the file system accepts
//   can be written, however long.
// - A symbolic link at the target is resolved the way the kernel resolves it
//   when the file is opened (the link is opened, and the file it really names
//   is the one replaced), so the link itself survives. A link that the user
//   does not own, lying in a sticky folder that everyone may write to (such
//   as /tmp), is refused unless the folder's owner made it: opening it for
//   writing would be refused there too, and following it would let another
//   user aim the program's output at the user's own files.
// - Only regular files are replaced; a folder, device or pipe is refused.
// - An existing file the user cannot write to is not replaced behind their back.
// - The new file takes the permission bits (masked to 0777) of the file it
//   replaces only when that is the user's own regular file; otherwise it gets
//   the usual mode of a new file (0666 less the umask).
#pragma once

#include <cstddef>
#include <string>

namespace mv {

class ReplacingFile {
 public:
  /// Resolves `target` and creates the temporary file. On failure fd() is -1
  /// and Error() says why (an errno value).
  explicit ReplacingFile(const std::string& target);
  /// Removes the temporary file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// The open temporary file, or -1.
  int fd() const { return fd_; }
  /// The errno value of the first failure, 0 while none happened.
  int Error() const { return error_; }
  /// The path of the file that Commit replaces (the target, or what its link names).
  const std::string& Destination() const { return destination_; }

  /// Writes all of `data`; false on any error (a full disk, a file-size limit).
  bool WriteAll(const void* data, std::size_t size);
  /// Flushes the file to disk (when `sync`), closes it and renames it over
  /// the destination. False, with the temporary removed, when any step fails.
  bool Commit(bool sync = false);

 private:
  void Fail(int error);

  int dirFd_ = -1;          // the destination's folder (O_PATH)
  int fd_ = -1;             // the temporary file
  int error_ = 0;
  std::string name_;        // the destination's name inside its folder
  std::string temp_;        // the temporary's name inside the same folder
  std::string destination_;
};

/// Makes writing fail with an error instead of killing the process: SIGXFSZ
/// (a file-size limit reached) and SIGPIPE (a closed pipe) are ignored. The
/// program and the command-line tool call it first thing.
void IgnoreWriteSignals();

}  // namespace mv
