// Where several new nodes go on the board, and how far the board reaches:
// plain functions of numbers, so that tests call them without a widget.
#pragma once

#include <utility>
#include <vector>

namespace mv {

class TSchemeManager;

/// Space between two nodes laid out side by side or one row below another,
/// beyond their frames.
inline constexpr int kPlacementGap = 16;

/// Top-left board positions of `count` nodes laid out left to right from
/// (left, top), the first there, each next one sample width plus
/// kPlacementGap further right. A node that would cross `visibleRight` (the
/// right edge of the visible board) starts a new row at `left`, one sample
/// height plus kPlacementGap lower; every row holds at least one node.
std::vector<std::pair<int, int>> PlaceInRows(int count, int left, int top, int sampleWidth, int sampleHeight,
                                             int visibleRight);

/// A rectangle of board coordinates, [Left, Right) x [Top, Bottom).
struct BoardArea {
  long long Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
};

/// The part of the board the nodes cover: every node's frame, preview and
/// captions (`captionLine` pixels for each caption line). Empty without nodes.
BoardArea NodesExtent(TSchemeManager& scheme, int sampleWidth, int sampleHeight, int captionLine);

/// One scroll bar: the offsets it can take and the current one.
struct ScrollAxis {
  int Minimum = 0;
  int Maximum = 0;
  int Value = 0;
  bool Needed() const { return Maximum > Minimum; }
};

/// The range of one axis of the board's scrolling: the offsets at which the
/// visible part (`offset`, `length` pixels long) shows some of [from, to),
/// widened to keep `offset` itself. No range (Minimum == Maximum) when the
/// nodes all lie in view.
ScrollAxis ScrollRange(long long from, long long to, int offset, int length);

}  // namespace mv
