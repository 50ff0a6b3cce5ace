// Removing one chain entry and moving one, on a plain node and on a generated
// node, each with dependents. Every case is checked against a second scheme
// built from scratch with the chain already in its new order: every node's
// image and every chain must come out the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAreArray;

namespace {

struct Step {
  const char* id;
  std::uint8_t mask;
};

// Four entries that do not commute: red inverted, red raised by one,
// green and blue inverted, first row and column cropped.
const std::vector<Step> kChain = {{"T_Invert", 1}, {"T_Apply", 7}, {"T_Invert", 6}, {"T_Shrink", 7}};

MvPixel PatternA(int x, int y) { return static_cast<MvPixel>(0x030201u * (x + 1) + 0x102030u * y); }
MvPixel PatternB(int x, int y) { return static_cast<MvPixel>(0x204060u + 0x010305u * x + 0x070100u * y); }

/// Node 0 and 1 plain 5 x 4 images, node 2 the blend of 0 and 1, node 3 the
/// blend of 2 and 1 with a chain of its own: node 2 depends on 0, node 3 on
/// both. Then `chain` goes on node `target` (0 or 2), each entry applied and
/// given its mask. (A generated node keeps the size it was made with, so the
/// nodes are all made before any chain.)
void Build(TSchemeManager& scheme, int target, const std::vector<Step>& chain) {
  Picture a(5, 4, PatternA), b(5, 4, PatternB);
  scheme.AddImage(a.columns(), 5, 4);
  scheme.AddImage(b.columns(), 5, 4);
  scheme.AddBlendedImage(0, 1, 30, false);
  scheme.AddBlendedImage(2, 1, 60, false);
  scheme.ApplyFilter(3, FilterIndex("T_Apply"));  // runs again after every new blend
  for (std::size_t k = 0; k < chain.size(); ++k) {
    scheme.ApplyFilter(target, FilterIndex(chain[k].id));
    scheme.SetFilterChannels(target, static_cast<int>(k), chain[k].mask);
  }
}

struct EditCase {
  const char* name;
  int target;
  int k;
  int to;  // -1: remove entry k; otherwise move it to `to`
  std::vector<int> order;  // the entries of kChain left, in their new order
};

std::vector<Step> Pick(const std::vector<int>& order) {
  std::vector<Step> out;
  for (int i : order) out.push_back(kChain[static_cast<std::size_t>(i)]);
  return out;
}

class ChainEdit : public SchemeFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ChainEdit, LeavesEveryNodeAsIfTheChainHadBeenBuiltInItsNewOrder) {
  const EditCase& c = GetParam();
  Build(scheme, c.target, kChain);
  const bool done = c.to < 0 ? scheme.RemoveFilter(c.target, c.k) : scheme.MoveFilter(c.target, c.k, c.to);
  EXPECT_TRUE(done);

  // The filters reach their node through the services, which serve Host().Scheme.
  TSchemeManager fresh;
  fresh.PluginManager = scheme.PluginManager;
  const std::vector<Step> expected = Pick(c.order);
  Host().Scheme = &fresh;
  Build(fresh, c.target, expected);
  Host().Scheme = &scheme;

  ASSERT_EQ(scheme.GetChainLength(c.target), static_cast<int>(expected.size()));
  for (int k = 0; k < static_cast<int>(expected.size()); ++k) {
    EXPECT_EQ(scheme.GetFilterIdentifier(c.target, k), expected[k].id) << k;
    EXPECT_EQ(scheme.GetFilterChannels(c.target, k), expected[k].mask) << k;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(scheme.GetWidth(i), fresh.GetWidth(i)) << "node " << i;
    EXPECT_EQ(scheme.GetHeight(i), fresh.GetHeight(i)) << "node " << i;
    EXPECT_THAT(CurrentOf(scheme, i), ElementsAreArray(CurrentOf(fresh, i))) << "node " << i;
    EXPECT_THAT(BaseOf(scheme, i), ElementsAreArray(BaseOf(fresh, i))) << "node " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainEdit,
    ::testing::Values(EditCase{"PlainRemoveFirst", 0, 0, -1, {1, 2, 3}},
                      EditCase{"PlainRemoveMiddle", 0, 1, -1, {0, 2, 3}},
                      EditCase{"PlainRemoveLast", 0, 3, -1, {0, 1, 2}},
                      EditCase{"PlainMoveLater", 0, 0, 2, {1, 2, 0, 3}},
                      EditCase{"PlainMoveEarlier", 0, 3, 1, {0, 3, 1, 2}},
                      EditCase{"PlainMoveOnePlaceEarlier", 0, 2, 1, {0, 2, 1, 3}},
                      EditCase{"GeneratedRemoveFirst", 2, 0, -1, {1, 2, 3}},
                      EditCase{"GeneratedRemoveMiddle", 2, 2, -1, {0, 1, 3}},
                      EditCase{"GeneratedRemoveLast", 2, 3, -1, {0, 1, 2}},
                      EditCase{"GeneratedMoveLater", 2, 1, 3, {0, 2, 3, 1}},
                      EditCase{"GeneratedMoveEarlier", 2, 3, 0, {3, 0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

class ChainEditLimits : public SchemeFixture {};

TEST_F(ChainEditLimits, RemovingTheOnlyEntryBringsBackTheBaseAndItsDependents) {
  Picture a(3, 2, PatternA), b(3, 2, PatternB);
  scheme.AddImage(a.columns(), 3, 2);
  scheme.AddImage(b.columns(), 3, 2);
  scheme.AddBlendedImage(0, 1, 50, false);
  const std::vector<MvPixel> blendBefore = CurrentOf(scheme, 2);
  scheme.ApplyFilter(0, FilterIndex("T_Invert"));
  ASSERT_NE(CurrentOf(scheme, 2), blendBefore) << "the dependent followed the filter";

  EXPECT_TRUE(scheme.RemoveFilter(0, 0));
  EXPECT_EQ(scheme.GetChainLength(0), 0);
  EXPECT_THAT(CurrentOf(scheme, 0), ElementsAreArray(Expected(3, 2, PatternA)));
  EXPECT_THAT(CurrentOf(scheme, 2), ElementsAreArray(blendBefore));
}

TEST_F(ChainEditLimits, BadIndicesChangeNothingAndRunNothing) {
  Picture a(3, 2, PatternA);
  scheme.AddImage(a.columns(), 3, 2);
  scheme.ApplyFilter(0, FilterIndex("T_Invert"));
  scheme.ApplyFilter(0, FilterIndex("T_Apply"));
  const std::vector<MvPixel> before = CurrentOf(scheme, 0);
  window.statuses.clear();

  EXPECT_FALSE(scheme.RemoveFilter(0, 2));
  EXPECT_FALSE(scheme.RemoveFilter(0, -1));
  EXPECT_FALSE(scheme.RemoveFilter(1, 0));
  EXPECT_FALSE(scheme.MoveFilter(0, 0, 2));
  EXPECT_FALSE(scheme.MoveFilter(0, 2, 0));
  EXPECT_FALSE(scheme.MoveFilter(0, -1, 0));
  EXPECT_FALSE(scheme.MoveFilter(-1, 0, 1));
  EXPECT_TRUE(scheme.MoveFilter(0, 1, 1)) << "onto itself: valid, nothing to do";

  EXPECT_TRUE(Calls("T_Invert").empty());
  EXPECT_TRUE(Calls("T_Apply").empty());
  ASSERT_EQ(scheme.GetChainLength(0), 2);
  EXPECT_EQ(scheme.GetFilterIdentifier(0, 0), "T_Invert");
  EXPECT_THAT(CurrentOf(scheme, 0), ElementsAreArray(before));
}

}  // namespace
