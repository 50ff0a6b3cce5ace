#include "NativeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::loaders {

int OpenRegularFile(const std::string& path) {
  // O_NONBLOCK so that opening a pipe without a writer does not wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace mv::loaders
