// The scrolled board: a picture at any scroll position is, pixel for pixel,
// the part of the whole board that it shows; the mouse works in board
// coordinates; the placement and scroll-range rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "Placement.h"

namespace mv::test {
namespace {

using ScrollTest = BoardTest;

// A board with everything that draws: selected and plain frames, previews,
// captions with channels, blend links running backwards, the grid, nodes at
// negative positions.
void Populate(TSchemeManager& scheme, TSchemeView& view) {
  view.ShowGrid = true;
  PatternImage a(300, 200), b(90, 70);
  scheme.AddImageAt(a.columns.data(), 300, 200, -250, -170);
  scheme.AddImageAt(b.columns.data(), 90, 70, 420, 30);
  scheme.AddImageAt(a.columns.data(), 300, 200, 100, 330);
  scheme.AddBlendedImage(0, 1, 40, false);
  scheme.SetLeft(3, 60);
  scheme.SetTop(3, 120);
  scheme.SetSelected(1, true);
  scheme.ApplyFilter(2, 0);
  scheme.ApplyFilter(2, 2);
  scheme.SetFilterChannels(2, 0, 5);
}

TEST_F(ScrollTest, AScrolledPictureIsExactlyThePartOfTheBoardItShows) {
  Populate(scheme, view);
  // The whole board at once, from (-300, -200).
  view.ViewRect = TRect{-300, -200, 900, 700};
  const Bitmap whole = Render();
  struct Offset {
    int h, v;
  };
  for (const Offset o : {Offset{0, 0}, Offset{130, 90}, Offset{-203, -117}, Offset{-300, 5}, Offset{7, -200}}) {
    view.ViewRect = TRect{o.h, o.v, o.h + 500, o.v + 400};
    const Bitmap part = Render();
    int differing = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 500; ++x)
        if (part.Pixel(x, y) != whole.Pixel(x + o.h + 300, y + o.v + 200)) ++differing;
    EXPECT_EQ(differing, 0) << "scrolled to " << o.h << ", " << o.v;
  }
}

TEST_F(ScrollTest, TheMouseWorksInBoardCoordinates) {
  view.PopupMenu = nullptr;
  const int n = AddNode(160, 120, -300, -200);
  view.Resize(&scheme, -350, -260, TRect{0, 0, 640, 480});
  EXPECT_EQ(view.ViewRect.Left, -350);
  EXPECT_EQ(view.ViewRect.Right, 290);
  // Client (100, 100) is board (-250, -160): inside the node.
  PressAt(Qt::LeftButton, 100, 100);
  ASSERT_TRUE(view.Dragging);
  EXPECT_EQ(view.LastX, -250);
  view.MouseMove(&scheme, {}, 120, 90);
  view.MouseUp(&scheme, Qt::LeftButton, {}, 120, 90);
  EXPECT_EQ(scheme.GetLeft(n), -280);
  EXPECT_EQ(scheme.GetTop(n), -210);
  // The frame is drawn where the node is shown: board -283 is client 67.
  EXPECT_EQ(board.picture.Pixel(67, 47), kLime);
}

TEST(Placement, RowsRunFromTheFirstPlaceAndWrapAtTheVisibleEdge) {
  using P = std::pair<int, int>;
  // Three fit in 0..600 with 160-wide samples (176 apart): 10, 186, 362; 538 + 160 > 600.
  EXPECT_THAT(PlaceInRows(5, 10, 20, 160, 120, 600),
              ::testing::ElementsAre(P{10, 20}, P{186, 20}, P{362, 20}, P{10, 156}, P{186, 156}));
  // Exactly fitting is allowed: 10 + 176 + 160 = 346.
  EXPECT_THAT(PlaceInRows(3, 10, 0, 160, 120, 346), ::testing::ElementsAre(P{10, 0}, P{186, 0}, P{10, 136}));
  // A start beyond the edge still puts one node in each row.
  EXPECT_THAT(PlaceInRows(2, 700, -50, 64, 64, 600), ::testing::ElementsAre(P{700, -50}, P{700, 30}));
  EXPECT_TRUE(PlaceInRows(0, 0, 0, 160, 120, 600).empty());
}

TEST(Placement, ScrollRangesCoverTheNodesAndKeepTheCurrentPosition) {
  struct Case {
    long long from, to;
    int offset, length;
    int min, max;
  };
  for (const Case c : {
           Case{10, 300, 0, 640, 0, 0},          // all in view: no bar
           Case{10, 1500, 0, 640, 0, 860},       // beyond the right edge
           Case{-403, 200, 0, 640, -403, 0},     // beyond the left edge
           Case{-403, 2000, 0, 640, -403, 1360}, // both
           Case{10, 300, 500, 640, 10, 500},     // scrolled away from them: back is reachable
           Case{0, 0, 40, 640, 40, 40},          // no nodes
       }) {
    const ScrollAxis axis = ScrollRange(c.from, c.to, c.offset, c.length);
    EXPECT_EQ(axis.Minimum, c.min) << c.from << ".." << c.to << " at " << c.offset;
    EXPECT_EQ(axis.Maximum, c.max) << c.from << ".." << c.to << " at " << c.offset;
    EXPECT_EQ(axis.Value, c.offset);
  }
}

TEST_F(ScrollTest, TheExtentHoldsFramesAndCaptions) {
  EXPECT_TRUE(NodesExtent(scheme, 160, 120, 10).Empty());
  AddNode(10, 10, -50, 40);
  AddNode(10, 10, 300, -20);
  scheme.ApplyFilter(1, 0);
  const BoardArea area = NodesExtent(scheme, 160, 120, 10);
  EXPECT_EQ(area.Left, -53);
  EXPECT_EQ(area.Top, -23);
  EXPECT_EQ(area.Right, 463);
  // Node 0's frame ends at 40 + 123; node 1's captions (header and one line) at -20 + 123 + 20.
  EXPECT_EQ(area.Bottom, 163);
}

}  // namespace
}  // namespace mv::test
