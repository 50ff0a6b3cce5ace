#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace mv {
namespace {

// Links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

/// Closes a descriptor when it goes out of scope.
struct ScopedFd {
  int fd = -1;
  explicit ScopedFd(int f) : fd(f) {}
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
};

/// Splits a path into its folder ("." when it names none) and its last name.
void Split(const std::string& path, std::string& folder, std::string& leaf) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.assign(1, '.');
    leaf = path;
  } else {
    folder = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
    leaf = path.substr(slash + 1);
  }
}

/// The kernel's rule for links in shared folders (fs.protected_symlinks),
/// applied whether or not the running system enforces it: in a sticky folder
/// that everyone may write to, a link is followed only when its owner is the
/// user or the folder's owner.
bool MayFollow(const std::string& folder, const struct stat& link) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

/// The path the kernel knows an open file by, or empty.
std::string PathOfOpenFile(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(link, buffer, PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

void IgnoreWriteSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

ReplacingFile::ReplacingFile(const std::string& target) {
  if (target.empty() || target.back() == '/') {
    Fail(EISDIR);
    return;
  }
  // Follow the target to the file that opening it would reach.
  std::string path = target;
  std::string folder, leaf;
  for (int hops = 0;; ++hops) {
    if (hops > kMaxLinks) {
      Fail(ELOOP);
      return;
    }
    Split(path, folder, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") {
      Fail(EISDIR);
      return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // a new file
      Fail(errno);
      return;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (!MayFollow(folder, st)) {
      Fail(EACCES);
      return;
    }
    // Open what the link names, as the kernel resolves it (every link on the
    // way under the kernel's own rules), and ask the kernel for its real path.
    ScopedFd named(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (named.fd >= 0) {
      const std::string real = PathOfOpenFile(named.fd);
      if (real.empty()) {
        Fail(ENOENT);
        return;
      }
      path = real;
      continue;  // the real path holds no links; the next round checks the file
    }
    if (errno != ENOENT) {
      Fail(errno);
      return;
    }
    // A dangling link: saving creates the file it names, as opening it would.
    char text[PATH_MAX + 1];
    const ssize_t n = ::readlink(path.c_str(), text, PATH_MAX);
    if (n <= 0) {
      Fail(ENOENT);
      return;
    }
    const std::string named_path(text, static_cast<std::size_t>(n));
    path = named_path.front() == '/' ? named_path : folder + "/" + named_path;
  }
  destination_ = path;
  name_ = leaf;

  dirFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    Fail(errno);
    return;
  }

  // What is replaced: a regular file only, and only one the user may write.
  int mode = -1;  // -1: the usual mode of a new file
  struct stat existing {};
  if (::fstatat(dirFd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      Fail(EISDIR);
      return;
    }
    if (!S_ISREG(existing.st_mode)) {
      Fail(EINVAL);
      return;
    }
    if (::faccessat(dirFd_, name_.c_str(), W_OK, AT_EACCESS) != 0) {
      Fail(EACCES);
      return;
    }
    if (existing.st_uid == ::geteuid()) mode = static_cast<int>(existing.st_mode & 0777);
  } else if (errno != ENOENT) {
    Fail(errno);
    return;
  }

  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".mv-%08x.tmp", static_cast<unsigned>(random()));
    // The umask applies to 0666, as for any new file the user makes.
    fd_ = ::openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      temp_ = name;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd_ < 0) {
    Fail(errno ? errno : EEXIST);
    return;
  }
  if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) Fail(errno);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
  if (dirFd_ >= 0) ::close(dirFd_);
}

void ReplacingFile::Fail(int error) {
  if (error_ == 0) error_ = error;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
  temp_.clear();
}

bool ReplacingFile::WriteAll(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return false;
    }
    if (n == 0) {
      Fail(EIO);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacingFile::Commit(bool sync) {
  if (fd_ < 0) return false;
  if (sync && ::fsync(fd_) != 0) {
    Fail(errno);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Fail(errno);
    return false;
  }
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) {
    Fail(errno);
    return false;
  }
  temp_.clear();
  if (sync) {
    // Makes the rename durable; a folder that cannot be synced changes nothing.
    const int dir = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return true;
}

}  // namespace mv
