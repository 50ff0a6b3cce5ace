// A filter that leaves the image as it is and appends one line per call to
// the file named by MV_TEST_THREADS_LOG: its process id and the
// MARVOLEN_THREADS it was given ("-" for none), to see how a batch shares the
// processors among its processes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FixtureFilter.h"
#include "MvPlugin.h"

namespace {

class ThreadsFilter final : public FixtureFilter {
 public:
  std::string GetIdentifier() override { return "F_Threads"; }
  bool ApplyChannels(int, std::uint8_t) override {
    const char* log = std::getenv("MV_TEST_THREADS_LOG");
    if (!log) return true;
    const char* threads = std::getenv("MARVOLEN_THREADS");
    const std::string line = std::to_string(::getpid()) + " " + (threads ? threads : "-") + "\n";
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
  }
  std::string GetName() override { return "Threads"; }
};

}  // namespace

MV_EXPORT MvPlugin* PluginEntry(MvServices*) { return new ThreadsFilter; }
