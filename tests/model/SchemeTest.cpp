// The scheme's nodes without filters: adding, resizing, copying pixels in,
// dependency queries, deletion with dependents, clearing and bad indices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <new>

#include "ModelTestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

MvPixel Pattern(int x, int y) { return static_cast<MvPixel>(0x010000 * (x + 1) + 0x100 * (y + 1) + 0x11); }

// Node 1 is the one under test; AddFilled puts a 1x1 node at index 0 first, so every check reads a
// node that is not the first. A null pixel array still gives the requested 3x2 size to both the
// current and the base image, each filled with MV_WHITE and held in its own array. Left and Top
// come from the last two arguments, and the node has the plain defaults: no sources, ratio -1 and
// an empty filter chain.
TEST(Scheme, AddImageWithoutPixelsIsWhiteAndPlain) {
  TSchemeManager s;
  AddFilled(s, 1, 1, 0);
  s.AddImageAt(nullptr, 3, 2, 40, 50);
  ASSERT_EQ(s.GetImageCount(), 2);
  EXPECT_EQ(s.GetWidth(1), 3);
  EXPECT_EQ(s.GetHeight(1), 2);
  EXPECT_EQ(s.GetBaseWidth(1), 3);
  EXPECT_EQ(s.GetBaseHeight(1), 2);
  EXPECT_THAT(CurrentOf(s, 1), ElementsAreArray(std::vector<MvPixel>(6, MV_WHITE)));
  EXPECT_THAT(BaseOf(s, 1), ElementsAreArray(std::vector<MvPixel>(6, MV_WHITE)));
  // Current and base are two separate arrays, so changing one later cannot show through in the
  // other.
  EXPECT_NE(s.GetPixels(1), s.GetBasePixels(1));
  EXPECT_EQ(s.GetLeft(1), 40);
  EXPECT_EQ(s.GetTop(1), 50);
  EXPECT_FALSE(s.GetSelected(1));
  EXPECT_FALSE(s.IsGenerated(1));
  EXPECT_EQ(s.GetFirstSource(1), -1);
  EXPECT_EQ(s.GetSecondSource(1), -1);
  EXPECT_EQ(s.GetBlendRatio(1), -1);
  EXPECT_EQ(s.GetChainLength(1), 0);
}

// With a null array and a 0x0 size the node holds no pixels at all (GetPixels gives nullptr) and
// is placed at 0, 0 until something fills it in.
TEST(Scheme, EmptyNodeAwaitingALoader) {
  TSchemeManager s;
  s.AddImage(nullptr, 0, 0);
  ASSERT_EQ(s.GetImageCount(), 1);
  EXPECT_EQ(s.GetWidth(0), 0);
  EXPECT_EQ(s.GetHeight(0), 0);
  EXPECT_EQ(s.GetPixels(0), nullptr);
  EXPECT_EQ(s.GetLeft(0), 0);
  EXPECT_EQ(s.GetTop(0), 0);
  // A loader then gives it a size and pixels; committing copies them to the base.
  s.SetWidth(0, 2);
  s.SetHeight(0, 3);
  // Picture builds a 2x3 column array from Pattern. SetPixels fills the current image only after
  // SetWidth and SetHeight have shaped it, and CommitImage is what makes the base equal to it.
  Picture p(2, 3, Pattern);
  s.SetPixels(0, p.columns());
  s.CommitImage(0);
  EXPECT_THAT(BaseOf(s, 0), ElementsAreArray(Expected(2, 3, Pattern)));
  EXPECT_THAT(CurrentOf(s, 0), ElementsAreArray(Expected(2, 3, Pattern)));
}

// Both AddImage and SetPixels copy from the caller's columns, so a later write to the caller's
// array reaches neither image.
TEST(Scheme, PixelsHandedInAreCopied) {
  TSchemeManager s;
  Picture p(3, 4, Pattern);
  s.AddImage(p.columns(), 3, 4);
  p.columns()[1][2] = 0;  // the caller's array stays the caller's
  EXPECT_THAT(CurrentOf(s, 0), ElementsAreArray(Expected(3, 4, Pattern)));
  EXPECT_THAT(BaseOf(s, 0), ElementsAreArray(Expected(3, 4, Pattern)));

  // SetPixels fills the current shape only; a null array changes nothing.
  Picture q(3, 4, [](int x, int y) { return static_cast<MvPixel>(x * 10 + y); });
  s.SetPixels(0, nullptr);
  EXPECT_THAT(CurrentOf(s, 0), ElementsAreArray(Expected(3, 4, Pattern)));
  s.SetPixels(0, q.columns());
  EXPECT_THAT(CurrentOf(s, 0), ElementsAreArray(Expected(3, 4, [](int x, int y) { return MvPixel(x * 10 + y); })));
  EXPECT_THAT(BaseOf(s, 0), ElementsAreArray(Expected(3, 4, Pattern)));
  // SetBasePixels copies q into the base, so base and current now hold the same values and the
  // next step can compare one with the other.
  s.SetBasePixels(0, q.columns());
  EXPECT_THAT(BaseOf(s, 0), ElementsAreArray(CurrentOf(s, 0)));
  // Handing back the very array the scheme lent is harmless.
  s.SetPixels(0, s.GetPixels(0));
  EXPECT_THAT(CurrentOf(s, 0), ElementsAreArray(BaseOf(s, 0)));
}

struct ResizeCase {
  const char* name;
  bool base;   // resize Base instead of Current
  bool width;  // SetWidth / SetBaseWidth, else the height
  // The length of the side being resized, before and after the call; the other side stays fixed at
  // 3.
  int from, to;
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// Builds a w x h node from Pattern, resizes one side of one of its images, and expects the overlap
// to keep its pixels and any new area to be white. For example, GrowWidth on a height of 3 changes
// the width from 2 to 4: columns 0 and 1 keep their Pattern values and columns 2 and 3 become
// MV_WHITE.
TEST_P(ResizeTest, KeepsOverlapAndPadsWithWhite) {
  const ResizeCase& c = GetParam();
  // Only the side named by c.width changes; the other one is 3 both before and after the call.
  const int w = c.width ? c.from : 3, h = c.width ? 3 : c.from;
  const int nw = c.width ? c.to : 3, nh = c.width ? 3 : c.to;
  TSchemeManager s;
  Picture p(w, h, Pattern);
  s.AddImage(p.columns(), w, h);
  if (c.base)
    c.width ? s.SetBaseWidth(0, c.to) : s.SetBaseHeight(0, c.to);
  else
    c.width ? s.SetWidth(0, c.to) : s.SetHeight(0, c.to);

  // Pixels inside the old w x h keep their Pattern values and the rest are expected white; when
  // shrinking, the test x < w always holds, so the result is simply the cropped pattern.
  auto resized = Expected(nw, nh, [&](int x, int y) { return x < w && y < h ? Pattern(x, y) : MV_WHITE; });
  EXPECT_THAT(c.base ? BaseOf(s, 0) : CurrentOf(s, 0), ElementsAreArray(resized));
  // The other image of the node is untouched.
  EXPECT_THAT(c.base ? CurrentOf(s, 0) : BaseOf(s, 0), ElementsAreArray(Expected(w, h, Pattern)));
  // Columns stay one contiguous block, column x at block + x * height.
  PixelColumns img = c.base ? s.GetBasePixels(0) : s.GetPixels(0);
  // For example, after GrowHeight (3 to 5) with a width of 3, img[1] must be img[0] + 5 and img[2]
  // must be img[0] + 10. For WidthToZero nw is 0, so the loop checks nothing.
  for (int x = 0; x < nw; ++x) EXPECT_EQ(img[x], img[0] + x * nh);
}

// Each case is named after its name field. WidthToZero expects an empty image, and the two Base
// cases leave the current image at its first size.
INSTANTIATE_TEST_SUITE_P(Scheme, ResizeTest,
                         ::testing::Values(ResizeCase{"GrowWidth", false, true, 2, 4},
                                           ResizeCase{"ShrinkWidth", false, true, 4, 2},
                                           ResizeCase{"GrowHeight", false, false, 3, 5},
                                           ResizeCase{"ShrinkHeight", false, false, 5, 3},
                                           ResizeCase{"WidthToZero", false, true, 3, 0},
                                           ResizeCase{"GrowBaseWidth", true, true, 2, 4},
                                           ResizeCase{"ShrinkBaseHeight", true, false, 5, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Setting the size it already has must keep the current image's array, so pointers taken before
// the call stay valid.
TEST(Scheme, ResizingToTheSameSizeKeepsTheArray) {
  TSchemeManager s;
  AddFilled(s, 4, 3, 0x123456);
  PixelColumns before = s.GetPixels(0);
  s.SetWidth(0, 4);
  s.SetHeight(0, 3);
  EXPECT_EQ(s.GetPixels(0), before);
}

// Each setter that is given an oversized side leaves the node as it was, while AddImage throws
// std::bad_alloc and adds no node.
TEST(Scheme, RefusesAbsurdSizes) {
  TSchemeManager s;
  AddFilled(s, 2, 2, 0x123456);
  s.SetWidth(0, UINT_MAX);
  s.SetHeight(0, TSchemeManager::kMaxImageSide + 1);
  s.SetBaseWidth(0, 1u << 16);
  s.SetBaseHeight(0, 1u << 16);  // 2 x 65536 passes, 65536 x 65536 would not
  EXPECT_EQ(s.GetWidth(0), 2);
  EXPECT_EQ(s.GetHeight(0), 2);
  EXPECT_EQ(s.GetBaseHeight(0), 2);
  // Both sides are accepted one at a time by the setters below, but together their 65536 x 65536
  // area is refused.
  EXPECT_THROW(s.AddImage(nullptr, 1u << 16, 1u << 16), std::bad_alloc);
  // A zero height does not save it: a width of UINT_MAX on its own is enough to be refused, even
  // though the area would be 0.
  EXPECT_THROW(s.AddImage(nullptr, UINT_MAX, 0), std::bad_alloc);
  // Neither failed AddImage left a partial node behind.
  EXPECT_EQ(s.GetImageCount(), 1);
}

// A node layout: for each node its two sources, or {-1, -1} for a plain node.
// Every node gets Left = its original index, so survivors can be recognised.
using Layout = std::vector<std::pair<int, int>>;

// Each plain node is 2x2 with its own fill, 0x101010 * (i + 1); node 1, for example, gets
// 0x202020. Blended nodes use a ratio of 50 and no progress. A layout may only name earlier
// indices as sources, because node i is added while nodes i + 1 onwards do not exist yet.
void Build(TSchemeManager& s, const Layout& layout) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].first < 0)
      AddFilled(s, 2, 2, 0x101010u * static_cast<MvPixel>(i + 1));
    else
      s.AddBlendedImage(layout[i].first, layout[i].second, 50, false);
    // This relies on the node just added landing at index i.
    s.SetLeft(static_cast<int>(i), static_cast<int>(i));
  }
}

// GetDependents hands over an array made with new[] together with its count; the helper copies the
// entries into a vector and frees the array.
std::vector<int> Dependents(TSchemeManager& s, int index) {
  int count = -1;
  int* array = s.GetDependents(index, count);
  std::vector<int> out(array, array + count);
  // An empty answer comes back as a null array with a count of 0, and a non-null array always has
  // entries in it; calling delete[] on null does nothing.
  EXPECT_EQ(array == nullptr, count == 0);
  delete[] array;
  return out;
}

TEST(Scheme, DependencyQueries) {
  TSchemeManager s;
  // 0, 1 plain; 2 = blend(0, 1); 3 = blend(2, 0); 4 = blend(1, 1); 5 plain.
  Build(s, {{-1, -1}, {-1, -1}, {0, 1}, {2, 0}, {1, 1}, {-1, -1}});
  // Only direct users are listed: 2 blends 0 as its first source and 3 blends it as its second.
  EXPECT_THAT(Dependents(s, 0), ElementsAre(2, 3));
  EXPECT_THAT(Dependents(s, 1), ElementsAre(2, 4));  // 4 blends 1 twice: listed once
  EXPECT_THAT(Dependents(s, 5), IsEmpty());
  EXPECT_THAT(s.CollectWithDependents(0), ElementsAre(0, 2, 3));  // 3 once, though reachable twice
  // The collection is transitive, unlike Dependents(1): node 3 does not use node 1, yet it comes
  // in through node 2.
  EXPECT_THAT(s.CollectWithDependents(1), ElementsAre(1, 2, 3, 4));
  // Calls from outside start with an empty visited set.
  EXPECT_THAT(s.CollectWithDependents(5), ElementsAre(5));
  EXPECT_THAT(s.CollectWithDependents(4), ElementsAre(4));
}

TEST(Scheme, CollectIsDepthFirstPreOrder) {
  TSchemeManager s;
  // 1 = blend(0, 0), 2 = blend(0, 0), 3 = blend(1, 1): 0 -> 1 -> 3 before 2.
  Build(s, {{-1, -1}, {0, 0}, {0, 0}, {1, 1}});
  EXPECT_THAT(s.CollectWithDependents(0), ElementsAre(0, 1, 3, 2));
}

// Survivors are identified by their Left value, which Build sets to each node's original index.
struct DeleteCase {
  const char* name;
  Layout layout;
  int doomed;
  std::vector<int> survivors;  // original indices, in their new order
  Layout sources;              // of the survivors, renumbered
};

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {};

// Deleting a node also removes every node collected with it. The remaining nodes keep their
// relative order and are renumbered, and their source indices are renumbered to match.
TEST_P(DeleteTest, RemovesTheNodeAndEverythingGeneratedFromIt) {
  const DeleteCase& c = GetParam();
  TSchemeManager s;
  Build(s, c.layout);
  s.DeleteImage(c.doomed);
  std::vector<int> survivors;
  Layout sources;
  for (int i = 0; i < s.GetImageCount(); ++i) {
    survivors.push_back(s.GetLeft(i));
    sources.emplace_back(s.GetFirstSource(i), s.GetSecondSource(i));
    // After renumbering, a surviving blend still reports IsGenerated and a plain node still does
    // not.
    EXPECT_EQ(s.IsGenerated(i), s.GetFirstSource(i) >= 0);
  }
  EXPECT_THAT(survivors, ElementsAreArray(c.survivors));
  EXPECT_THAT(sources, ElementsAreArray(c.sources));
}

// Worked cases. In TakesItsBlendAlong, deleting 0 also removes 2; nodes 1, 3 and 4 become 0, 1 and
// 2, so blend(1, 3) becomes blend(0, 1). In Diamond, deleting 0 removes 0, 2, 3 and 4, and 5 =
// blend(1, 1) becomes blend(0, 0).
INSTANTIATE_TEST_SUITE_P(
    Scheme, DeleteTest,
    ::testing::Values(
        DeleteCase{"UnrelatedSourceGoesAlone", {{-1, -1}, {-1, -1}, {-1, -1}, {1, 2}}, 0, {1, 2, 3},
                   {{-1, -1}, {-1, -1}, {0, 1}}},
        DeleteCase{"TakesItsBlendAlong", {{-1, -1}, {-1, -1}, {0, 1}, {-1, -1}, {1, 3}}, 0, {1, 3, 4},
                   {{-1, -1}, {-1, -1}, {0, 1}}},
        DeleteCase{"BlendOfABlend", {{-1, -1}, {-1, -1}, {0, 1}, {2, 1}}, 2, {0, 1}, {{-1, -1}, {-1, -1}}},
        DeleteCase{"BlendWithItself", {{-1, -1}, {0, 0}, {-1, -1}}, 0, {2}, {{-1, -1}}},
        DeleteCase{"Diamond", {{-1, -1}, {-1, -1}, {0, 1}, {0, 1}, {2, 3}, {1, 1}}, 0, {1, 5}, {{-1, -1}, {0, 0}}},
        DeleteCase{"LastNode", {{-1, -1}, {-1, -1}, {0, 1}}, 2, {0, 1}, {{-1, -1}, {-1, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scheme, ClearRemovesEverythingAndKeepsTheWiring) {
  TSchemeManager s;
  std::vector<bool> shown;  // what OnProgressVisible reported
  s.OnProgressVisible = [&](bool v) { shown.push_back(v); };
  AddFilled(s, 5, 4, 0x112233);
  AddFilled(s, 5, 4, 0x445566);
  s.AddBlendedImage(0, 1, 50, false);
  s.SetLeft(0, 77);
  s.SetTop(0, 88);
  s.SetSelected(0, true);
  s.Clear();
  EXPECT_EQ(s.GetImageCount(), 0);
  EXPECT_EQ(s.GetPixels(0), nullptr);  // the old nodes are gone, not hidden

  // A new node is new: none of the old node 0's size, place or selection.
  AddFilled(s, 1, 2, 0x778899);
  ASSERT_EQ(s.GetImageCount(), 1);
  EXPECT_EQ(s.GetWidth(0), 1);
  EXPECT_EQ(s.GetHeight(0), 2);
  EXPECT_EQ(s.GetLeft(0), 0);
  EXPECT_EQ(s.GetTop(0), 0);
  EXPECT_FALSE(s.GetSelected(0));
  // This reads column 0, row 1 of the new 1x2 node, which holds the new fill and nothing from the
  // old node 0.
  EXPECT_EQ(s.GetPixels(0)[0][1], 0x778899u);

  // The notifications still reach their handler: a blend with progress shows and hides it.
  AddFilled(s, 1, 2, 0);
  s.AddBlendedImage(0, 1, 50, true);
  // The blend added before Clear asked for no progress and so reported nothing. Exactly one show
  // and one hide here means OnProgressVisible still works after Clear.
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST(Scheme, BlendRatioIsKeptWithinItsRange) {
  TSchemeManager s;
  Build(s, {{-1, -1}, {-1, -1}, {0, 1}});
  // SetBlendRatio ignores values outside 0..100 instead of clamping them, so the ratio stays at
  // the 50 that Build gave it.
  for (int ratio : {101, -1, 150, INT_MIN}) {
    s.SetBlendRatio(2, ratio);
    EXPECT_EQ(s.GetBlendRatio(2), 50) << ratio;
  }
  s.SetBlendRatio(2, 0);
  EXPECT_EQ(s.GetBlendRatio(2), 0);
  s.SetBlendRatio(2, 100);
  EXPECT_EQ(s.GetBlendRatio(2), 100);
  s.SetBlendRatio(0, 30);  // a plain node has no ratio
  EXPECT_EQ(s.GetBlendRatio(0), -1);
  // A ratio out of range from a damaged project is brought into range.
  s.AddBlendedImage(0, 1, 250, false);
  EXPECT_EQ(s.GetBlendRatio(3), 100);
}

struct ParamsCase {
  int first, second;
  bool check;
};

class ParamsTest : public ::testing::TestWithParam<ParamsCase> {};

// The pair is stored exactly as given, even when the check then fails.
TEST_P(ParamsTest, CheckIsFalseOnlyForASetFirstWordWithoutASecond) {
  TSchemeManager s;
  AddFilled(s, 1, 1, 0);
  // Going by the fields read back in the tests below, the entry holds an identifier, a channel
  // mask and the two parameters, which start here at 0, 0.
  s.AppendFilterEntry(0, TFilterEntry{"F_X", 5, 0, 0});
  s.SetFilterParams(0, 0, GetParam().first, GetParam().second);
  EXPECT_EQ(s.GetFilterParams(0, 0), std::make_pair(GetParam().first, GetParam().second));
  EXPECT_EQ(s.CheckFilterParams(0, 0), GetParam().check);
}

// Only (5, 0) fails the check: the first value is set but the second is 0. The pairs (0, 7) and
// (0, 0) pass because the first value is 0.
INSTANTIATE_TEST_SUITE_P(Scheme, ParamsTest,
                         ::testing::Values(ParamsCase{0, 0, true}, ParamsCase{0, 5, true}, ParamsCase{5, 5, true},
                                           ParamsCase{5, 3, true}, ParamsCase{0, 7, true}, ParamsCase{5, 0, false}));

TEST(Scheme, ChainEntryFields) {
  TSchemeManager s;
  AddFilled(s, 1, 1, 0);
  // 0xFD ends in the bits 101, so keeping the low three bits leaves 5.
  s.AppendFilterEntry(0, TFilterEntry{"F_X", 0xFD, 3, 4});
  EXPECT_EQ(s.GetChainLength(0), 1);
  EXPECT_EQ(s.GetFilterIdentifier(0, 0), "F_X");
  EXPECT_EQ(s.GetFilterChannels(0, 0), 5);  // only the three channel bits are kept
  // Without a registry, changing the mask stores it and runs nothing.
  s.SetFilterChannels(0, 0, 2);
  EXPECT_EQ(s.GetFilterChannels(0, 0), 2);
}

TEST(Scheme, BadIndicesGetNeutralAnswers) {
  TSchemeManager s;
  Build(s, {{-1, -1}, {-1, -1}, {0, 1}});
  s.AppendFilterEntry(0, TFilterEntry{"F_X", 7, 1, 2});
  // A snapshot of the blend node, so that any call below which wrongly recomputes or changes it
  // shows up at the end.
  const auto before = CurrentOf(s, 2);
  // These values are below the range, one past the last of the three nodes, and the two int
  // extremes.
  for (int bad : {-1, 3, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(s.GetPixels(bad), nullptr);
    EXPECT_EQ(s.GetBasePixels(bad), nullptr);
    EXPECT_EQ(s.GetWidth(bad), 0);
    EXPECT_EQ(s.GetBaseHeight(bad), 0);
    EXPECT_FALSE(s.GetSelected(bad));
    EXPECT_FALSE(s.IsGenerated(bad));
    EXPECT_EQ(s.GetFirstSource(bad), -1);
    EXPECT_EQ(s.GetBlendRatio(bad), -1);
    EXPECT_EQ(s.GetChainLength(bad), 0);
    EXPECT_THAT(s.CollectWithDependents(bad), IsEmpty());
    EXPECT_THAT(Dependents(s, bad), IsEmpty());
    s.SetWidth(bad, 5);
    s.SetPixels(bad, s.GetPixels(0));
    s.SetSelected(bad, true);
    s.SetBlendRatio(bad, 10);
    s.ComputeBlend(bad, true);
    s.RunFilterChain(bad);
    s.RestoreImage(bad);
    s.UpdateDependents(bad);
    s.DeleteImage(bad);
    // A blend that names a bad source adds no node; the count is checked after the loop.
    s.AddBlendedImage(bad, 0, 50, false);
    s.AddBlendedImage(0, bad, 50, false);
    // Chain positions are checked as well.
    EXPECT_EQ(s.GetFilterIdentifier(0, bad), "");
    EXPECT_EQ(s.GetFilterChannels(0, bad), 0);
    EXPECT_EQ(s.GetFilterParams(0, bad), std::make_pair(0, 0));
    // Like the other getters, the check gives its neutral answer for a bad position, and here that
    // answer is true.
    EXPECT_TRUE(s.CheckFilterParams(0, bad));
    s.SetFilterChannels(0, bad, 1);
    s.SetFilterParams(0, bad, 9, 9);
  }
  EXPECT_EQ(s.GetImageCount(), 3);
  // SetFilterParams with bad positions did not touch the one real entry, which still holds 1, 2.
  EXPECT_EQ(s.GetFilterParams(0, 0), std::make_pair(1, 2));
  EXPECT_THAT(CurrentOf(s, 2), ElementsAreArray(before));
}

}  // namespace
