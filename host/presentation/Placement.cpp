#include "Placement.h"

#include <algorithm>
#include <climits>

#include "SchemeManager.h"

namespace mv {

std::vector<std::pair<int, int>> PlaceInRows(int count, int left, int top, int sampleWidth, int sampleHeight,
                                             int visibleRight) {
  std::vector<std::pair<int, int>> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  const long long stepX = static_cast<long long>(sampleWidth) + kPlacementGap;
  const long long stepY = static_cast<long long>(sampleHeight) + kPlacementGap;
  // Positions are ints in the model: far-off rows stop at the edge of the range.
  const auto fit = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
  long long x = left, y = top;
  for (int i = 0; i < count; ++i) {
    if (x != left && x + sampleWidth > visibleRight) {
      x = left;
      y += stepY;
    }
    out.emplace_back(fit(x), fit(y));
    x += stepX;
  }
  return out;
}

BoardArea NodesExtent(TSchemeManager& scheme, int sampleWidth, int sampleHeight, int captionLine) {
  BoardArea area;
  bool any = false;
  for (int i = 0, n = scheme.GetImageCount(); i < n; ++i) {
    const long long x = scheme.GetLeft(i), y = scheme.GetTop(i);
    const int chain = scheme.GetChainLength(i);
    // The frame lies 3 pixels around the preview; the captions (a header and
    // one line per chain entry) start 3 pixels below it.
    const long long bottom =
        chain > 0 ? y + sampleHeight + 3 + static_cast<long long>(chain + 1) * captionLine : y + sampleHeight + 3;
    const BoardArea node{x - 3, y - 3, x + sampleWidth + 3, bottom};
    if (!any) {
      area = node;
      any = true;
      continue;
    }
    area.Left = std::min(area.Left, node.Left);
    area.Top = std::min(area.Top, node.Top);
    area.Right = std::max(area.Right, node.Right);
    area.Bottom = std::max(area.Bottom, node.Bottom);
  }
  return area;
}

ScrollAxis ScrollRange(long long from, long long to, int offset, int length) {
  ScrollAxis axis{offset, offset, offset};
  if (from >= to || length <= 0) return axis;
  // The nodes lie in view: nothing to scroll to.
  if (from >= offset && to <= static_cast<long long>(offset) + length) return axis;
  const auto fit = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2)); };
  axis.Minimum = std::min(offset, fit(from));
  axis.Maximum = std::max(offset, fit(std::max(from, to - length)));
  return axis;
}

}  // namespace mv
