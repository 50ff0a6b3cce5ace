// The dependents index against a plain scan of the nodes' sources: random
// sequences of appends, blends and deletions (first, last, middle, with and
// without dependents), clearing, and a structural change made from outside
// the class's own operations, which must be seen at the next query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "ModelTestSupport.h"

using namespace mv;
using namespace mv::test;

namespace {

// Direct dependents of `index` by a scan of every node's sources.
std::vector<int> ScanDependents(TSchemeManager& s, int index) {
  std::vector<int> found;
  for (int i = 0; i < s.GetImageCount(); ++i)
    if (i != index && s.IsGenerated(i) && (s.GetFirstSource(i) == index || s.GetSecondSource(i) == index))
      found.push_back(i);
  return found;
}

// Everything generated from `index`, directly or not, by repeated scans.
std::set<int> ScanClosure(TSchemeManager& s, int index) {
  std::set<int> reached{index};
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < s.GetImageCount(); ++i)
      if (!reached.count(i) && s.IsGenerated(i) &&
          (reached.count(s.GetFirstSource(i)) || reached.count(s.GetSecondSource(i))))
        grew = reached.insert(i).second;
  }
  return reached;
}

std::vector<int> Dependents(TSchemeManager& s, int index) {
  int count = -1;
  int* array = s.GetDependents(index, count);
  std::vector<int> out(array, array + count);
  delete[] array;
  return out;
}

void ExpectIndexMatchesScan(TSchemeManager& s) {
  for (int i = 0; i < s.GetImageCount(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Dependents(s, i), ScanDependents(s, i));
    const std::vector<int> collected = s.CollectWithDependents(i);
    ASSERT_FALSE(collected.empty());
    EXPECT_EQ(collected.front(), i);
    EXPECT_EQ(std::set<int>(collected.begin(), collected.end()), ScanClosure(s, i));
    EXPECT_EQ(std::set<int>(collected.begin(), collected.end()).size(), collected.size()) << "each node once";
  }
}

TEST(DependentsIndex, FollowsRandomAppendsBlendsAndDeletions) {
  std::mt19937 random(19);
  TSchemeManager s;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const int count = s.GetImageCount();
    const int action = count < 3 ? 0 : static_cast<int>(random() % 10);
    if (action < 4) {
      s.AddImageAt(nullptr, 1, 1, 0, 0);
    } else if (action < 8) {
      // Sources anywhere before, the same node twice now and then.
      const int a = static_cast<int>(random() % count);
      const int b = random() % 5 == 0 ? a : static_cast<int>(random() % count);
      s.AddBlendedImage(a, b, 50, false);
    } else {
      const int victims[] = {0, count - 1, static_cast<int>(random() % count)};
      s.DeleteImage(victims[random() % 3]);
    }
    if (step % 8 == 0 || action >= 8) ExpectIndexMatchesScan(s);
  }
  ExpectIndexMatchesScan(s);
  s.Clear();
  s.AddImageAt(nullptr, 1, 1, 0, 0);
  s.AddBlendedImage(0, 0, 50, false);
  EXPECT_EQ(Dependents(s, 0), std::vector<int>{1});
}

TEST(DependentsIndex, DeletingRenumbersTheListsOfEarlierSources) {
  // 0, 1 plain; 2 = blend(0, 1); 3 plain; 4 = blend(1, 3); 5 = blend(0, 4).
  TSchemeManager s;
  for (int i = 0; i < 2; ++i) s.AddImageAt(nullptr, 1, 1, 0, 0);
  s.AddBlendedImage(0, 1, 50, false);
  s.AddImageAt(nullptr, 1, 1, 0, 0);
  s.AddBlendedImage(1, 3, 50, false);
  s.AddBlendedImage(0, 4, 50, false);
  ASSERT_EQ(Dependents(s, 0), (std::vector<int>{2, 5}));
  s.DeleteImage(2);  // only node 2 goes; 3, 4, 5 move down
  EXPECT_EQ(Dependents(s, 0), std::vector<int>{4});
  EXPECT_EQ(Dependents(s, 1), std::vector<int>{3});
  EXPECT_EQ(Dependents(s, 3), std::vector<int>{4});
  s.DeleteImage(3);  // the blend of 1 and old 3 goes with its dependent
  EXPECT_EQ(s.GetImageCount(), 3);
  EXPECT_TRUE(Dependents(s, 0).empty());
  EXPECT_TRUE(Dependents(s, 1).empty());
}

// A scheme that changes its node structure directly, as operations added to
// the class later may: it keeps the invariant by calling StructureChanged.
class Restructuring : public TSchemeManager {
 public:
  // Turns generated node `index` into a blend of `first` and `second`.
  void Rewire(int index, int first, int second) {
    TImageEntry& n = Images[static_cast<std::size_t>(index)];
    n.FirstSource = first;
    n.SecondSource = second;
    StructureChanged();
  }
  // Moves the last node out and back in at `index` (sources renumbered by the caller's choice).
  void TakeOutLast() {
    TImageEntry last = std::move(Images.back());
    Images.pop_back();
    StructureChanged();
    FreeLater.push_back(std::move(last));
  }
  ~Restructuring() override {
    for (TImageEntry& n : FreeLater) {
      Images.push_back(std::move(n));
    }
  }
  std::vector<TImageEntry> FreeLater;
};

TEST(DependentsIndex, AStructuralChangeFromOutsideIsSeenAtTheNextQuery) {
  Restructuring s;
  for (int i = 0; i < 3; ++i) s.AddImageAt(nullptr, 1, 1, 0, 0);
  s.AddBlendedImage(0, 1, 50, false);
  ASSERT_EQ(Dependents(s, 0), std::vector<int>{3});
  s.Rewire(3, 2, 1);
  EXPECT_TRUE(Dependents(s, 0).empty());
  EXPECT_EQ(Dependents(s, 2), std::vector<int>{3});
  ExpectIndexMatchesScan(s);
  s.TakeOutLast();
  EXPECT_TRUE(Dependents(s, 2).empty());
  EXPECT_EQ(s.CollectWithDependents(1), std::vector<int>{1});
  s.AddBlendedImage(1, 2, 50, false);  // an append after the change
  EXPECT_EQ(Dependents(s, 2), std::vector<int>{3});
  ExpectIndexMatchesScan(s);
}

}  // namespace
