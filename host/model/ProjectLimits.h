// What a project costs to rebuild, measured before anything is rebuilt.
//
// A project stores base images and recipes: generated nodes and filter chains
// are recomputed on loading, so a small file can ask for any amount of work
// and memory. The reader first walks the records (never the pixels), adds up
// what rebuilding will take, and refuses a project beyond the bounds below or
// beyond the memory the machine can give, before the scheme is touched.
//
// The bounds are far above any board a person builds: a chain of a few dozen
// filters, a few dozen nodes, some gigapixel-steps of filter work.
#pragma once

#include <cstdint>
#include <string>

namespace mv {

/// Filters in the chain of one node.
constexpr std::uint64_t kMaxProjectChainLength = 256;
/// Nodes, plain and generated together: boards of tens of thousands of small
/// nodes open (the board and the model are built for them).
constexpr std::uint64_t kMaxProjectNodes = std::uint64_t(1) << 16;
/// Pixels processed while rebuilding: each node's pixels once per filter of
/// its chain, and once more for a blend. 2^34 is about 170 filters over
/// 4 images of 24 megapixels.
constexpr std::uint64_t kMaxProjectWork = std::uint64_t(1) << 34;

struct ProjectCost {
  enum class Verdict {
    Fits,      // within every bound (or too broken to measure: the reader refuses it itself)
    TooLong,   // a chain longer than kMaxProjectChainLength
    TooMany,   // more nodes than kMaxProjectNodes
    TooMuchWork,
    TooLarge,  // needs more memory than the budget
  };
  Verdict verdict = Verdict::Fits;
  std::uint64_t nodes = 0;
  std::uint64_t longestChain = 0;
  std::uint64_t work = 0;         // pixel-steps, as kMaxProjectWork counts them
  std::uint64_t memoryBytes = 0;  // both images of every node
};

/// Walks the records of the project open as `fd` (`length` bytes) and
/// measures what rebuilding it takes, against `memoryBudget` bytes.
ProjectCost MeasureProject(int fd, std::uint64_t length, std::uint64_t memoryBudget);

/// The bytes of memory a load may use: what the system still has available
/// (RAM and swap, and no more than the process's own limits allow), less a
/// margin for everything else the machine runs.
std::uint64_t ProjectMemoryBudget();

/// The message for a refused project (Verdict other than Fits), naming `fileName`.
std::string ProjectRefusalText(const ProjectCost& cost, const std::string& fileName);

}  // namespace mv
