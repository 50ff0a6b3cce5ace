#include "ProjectLimits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "SchemeManager.h"

namespace mv {
namespace {

constexpr std::uint64_t kHeaderSize = 24;
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

/// Sequential reads over a positioned descriptor, with a small buffer; every
/// read is all or nothing.
class RecordReader {
 public:
  RecordReader(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

  bool Read(void* data, std::size_t n) {
    auto* to = static_cast<std::uint8_t*>(data);
    while (n > 0) {
      if (at_ == filled_ && !Fill()) return false;
      const std::size_t take = std::min(n, filled_ - at_);
      std::memcpy(to, buffer_ + at_, take);
      to += take;
      n -= take;
      at_ += take;
    }
    return true;
  }

  bool ReadU32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return true;
  }

  /// Bytes not read yet.
  std::uint64_t Remaining() const { return length_ - (position_ - (filled_ - at_)); }

  /// Skips a filter record; `kept` tells whether loading keeps it (HasChannels not 0).
  bool SkipFilterRecord(bool& kept) {
    for (;;) {  // the identifier, up to its 0 byte
      if (at_ == filled_ && !Fill()) return false;
      const void* zero = std::memchr(buffer_ + at_, 0, filled_ - at_);
      if (zero) {
        at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - buffer_) + 1;
        break;
      }
      at_ = filled_;
    }
    std::uint8_t hasChannels = 0, channels = 0;
    if (!Read(&hasChannels, 1)) return false;
    kept = hasChannels != 0;
    return !kept || Read(&channels, 1);
  }

 private:
  bool Fill() {
    if (position_ >= length_) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, length_ - position_));
    ssize_t n;
    do n = ::pread(fd_, buffer_, want, static_cast<off_t>(position_));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    position_ += static_cast<std::uint64_t>(n);
    filled_ = static_cast<std::size_t>(n);
    at_ = 0;
    return true;
  }

  int fd_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;  // file offset after the buffered bytes
  std::uint8_t buffer_[64 * 1024];
  std::size_t filled_ = 0, at_ = 0;
};

/// Bytes of one image of the scheme: its column pointers and its pixels.
std::uint64_t ImageBytes(std::uint64_t width, std::uint64_t height) {
  return width * sizeof(void*) + width * height * sizeof(MvPixel);
}

std::uint64_t MeminfoBytes(const std::string& text, const char* key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return 0;
  unsigned long long kb = 0;
  std::sscanf(text.c_str() + at + std::strlen(key), " %llu", &kb);
  return kb * 1024;
}

}  // namespace

ProjectCost MeasureProject(int fd, std::uint64_t length, std::uint64_t memoryBudget) {
  ProjectCost cost;
  RecordReader in(fd, length);
  // Measures one chain: its length, and its work over `pixels` pixels.
  auto chain = [&](std::uint32_t count, std::uint64_t pixels) {
    // A filter record takes at least 2 bytes: a longer chain is a broken file.
    if (count > in.Remaining() / 2) return false;
    cost.longestChain = std::max<std::uint64_t>(cost.longestChain, count);
    if (count > kMaxProjectChainLength) return false;
    std::uint64_t kept = 0;
    for (std::uint32_t f = 0; f < count; ++f) {
      bool k = false;
      if (!in.SkipFilterRecord(k)) return false;
      kept += k;
    }
    cost.work += kept * pixels;
    return true;
  };
  auto verdict = [&]() {
    if (cost.longestChain > kMaxProjectChainLength) return ProjectCost::Verdict::TooLong;
    if (cost.nodes > kMaxProjectNodes) return ProjectCost::Verdict::TooMany;
    if (cost.work > kMaxProjectWork) return ProjectCost::Verdict::TooMuchWork;
    if (cost.memoryBytes > memoryBudget) return ProjectCost::Verdict::TooLarge;
    return ProjectCost::Verdict::Fits;
  };

  char magic[3];
  std::uint32_t plainCount = 0;
  if (!in.Read(magic, 3) || std::memcmp(magic, "MVL", 3) != 0 || !in.ReadU32(plainCount)) return cost;
  // Counts the file cannot hold the records of are the reader's to refuse.
  if (plainCount > length / kHeaderSize) return cost;
  cost.nodes = plainCount;
  if (cost.nodes > kMaxProjectNodes) {
    cost.verdict = verdict();
    return cost;
  }
  // Sizes of the nodes measured so far, by file index: a blend is as large as
  // the smaller of its sources in each direction.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
  for (std::uint32_t i = 0; i < plainCount; ++i) {
    std::uint32_t h[6];
    for (auto& v : h)
      if (!in.ReadU32(v)) return cost;
    const std::uint64_t width = h[0], height = h[1];
    // A block that cannot lie inside the file is the reader's to refuse.
    if (width != 0 && height > length / sizeof(MvPixel) / width) return cost;
    sizes.emplace_back(width, height);
    cost.memoryBytes += 2 * ImageBytes(width, height);
    if (!chain(h[4], width * height)) break;
  }
  std::uint32_t generatedCount = 0;
  if (cost.longestChain <= kMaxProjectChainLength && in.ReadU32(generatedCount) &&
      generatedCount <= length / kHeaderSize) {
    cost.nodes += generatedCount;
    for (std::uint32_t k = 0; k < generatedCount && cost.nodes <= kMaxProjectNodes; ++k) {
      std::uint32_t h[6];
      for (auto& v : h)
        if (!in.ReadU32(v)) return cost;
      const std::uint32_t first = h[4], second = h[5];
      if (first >= sizes.size() || second >= sizes.size()) break;  // the reader refuses it
      const std::uint64_t width = std::min(sizes[first].first, sizes[second].first);
      const std::uint64_t height = std::min(sizes[first].second, sizes[second].second);
      sizes.emplace_back(width, height);
      cost.memoryBytes += 2 * ImageBytes(width, height);
      cost.work += width * height;  // the blend itself
      if (!chain(h[3], width * height)) break;
    }
  }
  cost.verdict = verdict();
  return cost;
}

std::uint64_t ProjectMemoryBudget() {
  std::uint64_t available = 0;
  {
    std::ifstream meminfo("/proc/meminfo");
    std::stringstream text;
    text << meminfo.rdbuf();
    available = MeminfoBytes(text.str(), "MemAvailable:") + MeminfoBytes(text.str(), "SwapFree:");
  }
  if (available == 0) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) available = std::uint64_t(pages) * std::uint64_t(page);
  }
  // A limit on the process's address space caps what it can map, whatever the machine has.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::uint64_t used = 0;
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (statm >> pages) used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    available = std::min(available, room);
  }
  // Leave the rest of the machine (and the program's own windows) room to work.
  const std::uint64_t margin = std::max(available / 10, 256 * kMiB);
  return available > margin ? available - margin : 0;
}

std::string ProjectRefusalText(const ProjectCost& cost, const std::string& fileName) {
  const std::string name = "'" + fileName + "'";
  switch (cost.verdict) {
    case ProjectCost::Verdict::TooLarge:
      return "Недостаточно памяти для загрузки проекта " + name + ": нужно " +
             std::to_string(cost.memoryBytes / kMiB + 1) + " МБ.";
    case ProjectCost::Verdict::TooLong:
      return "Проект " + name + " не загружен: цепочка фильтров из " + std::to_string(cost.longestChain) +
             " шагов (допускается не более " + std::to_string(kMaxProjectChainLength) + ").";
    case ProjectCost::Verdict::TooMany:
      return "Проект " + name + " не загружен: " + std::to_string(cost.nodes) +
             " изображений (допускается не более " + std::to_string(kMaxProjectNodes) + ").";
    case ProjectCost::Verdict::TooMuchWork:
      return "Проект " + name + " не загружен: пересчёт его фильтров слишком велик.";
    case ProjectCost::Verdict::Fits:
      break;
  }
  return {};
}

}  // namespace mv
