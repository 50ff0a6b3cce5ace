// The session and its edit history, without a window: each kind of edit
// undone and redone exactly (project bytes and every node's pixels), long
// random sequences against a scheme rebuilt from the surviving edits only,
// the pixel cap, the modified flag, a failed open that keeps everything, and
// the one teardown. Real test plug-ins (tests/fixtures) are copied into a
// temporary "Plugins" folder that each session loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "History.h"
#include "HostServices.h"
#include "PluginManager.h"
#include "SchemeManager.h"
#include "Session.h"
#include "StatusRecorder.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;

namespace {

// ---- pictures and snapshots ---------------------------------------------------------

/// Appends a plain node whose every pixel depends on (x, y, seed).
void AddPattern(TSchemeManager& scheme, int w, int h, unsigned seed, int left, int top) {
  // The pixels are stored column by column in one block: column x starts at offset x * h, so for a
  // 6 by 5 picture column 2 starts at pixel 10, and `columns` holds one pointer per column into
  // that block.
  std::vector<MvPixel> block(static_cast<std::size_t>(w) * h);
  std::vector<MvPixel*> columns(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    columns[x] = block.data() + static_cast<std::size_t>(x) * h;
    // Each of the three bytes is masked to 8 bits and placed at bit 0, 8 or 16, so the top byte
    // stays zero; for x = 1, y = 0, seed = 1 the low byte is 37 + 71 = 108.
    for (int y = 0; y < h; ++y)
      columns[x][y] = (static_cast<MvPixel>(x * 37 + y * 11 + seed * 71) & 0xFFu) |
                      (static_cast<MvPixel>(x * 5 + y * 53 + seed * 13) & 0xFFu) << 8 |
                      (static_cast<MvPixel>(x * 91 + y * 3 + seed * 29) & 0xFFu) << 16;
  }
  // `left` and `top` give the node's place on the board; the pattern nodes in these tests sit far
  // enough apart not to overlap.
  scheme.AddImageAt(columns.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), left, top);
}

// Columns are concatenated in x order; a null image stops the loop at once and gives an empty
// vector, so two missing images compare equal.
std::vector<MvPixel> PixelsOf(PixelColumns image, int w, int h) {
  std::vector<MvPixel> out;
  for (int x = 0; x < w && image; ++x) out.insert(out.end(), image[x], image[x] + h);
  return out;
}

/// Everything undo must restore: the project file's bytes, and per node the
/// base and current images with their shapes.
struct Snapshot {
  // The bytes of the project as saved, so that any change the save writes out, including chains,
  // ratios and positions, shows in the comparison.
  std::string project;
  std::vector<std::vector<MvPixel>> base, current;
  // Four numbers per node: base width, base height, current width, current height.
  std::vector<std::vector<int>> shapes;
  // The defaulted comparison checks every field, so one differing byte or pixel makes two
  // snapshots unequal.
  bool operator==(const Snapshot&) const = default;
};

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Snapshot Take(TSchemeManager& s, const std::filesystem::path& scratch) {
  Snapshot out;
  // A failed save is recorded as a test failure, but the snapshot is still built so the caller's
  // comparison also reports.
  EXPECT_TRUE(s.SaveToFile(scratch.string()));
  out.project = ReadFile(scratch);
  for (int i = 0; i < s.GetImageCount(); ++i) {
    out.base.push_back(PixelsOf(s.GetBasePixels(i), s.GetBaseWidth(i), s.GetBaseHeight(i)));
    out.current.push_back(PixelsOf(s.GetPixels(i), s.GetWidth(i), s.GetHeight(i)));
    out.shapes.push_back({s.GetBaseWidth(i), s.GetBaseHeight(i), s.GetWidth(i), s.GetHeight(i)});
  }
  return out;
}

/// Makes `session` the one the services entries (and so the plug-ins) reach.
void Activate(Session& session) {
  // Both entries are global, so after a second session is created this must be called again before
  // the first one is edited further.
  Host().Registry = &session.Registry();
  Host().Scheme = &session.Scheme();
}

/// A folder with the test plug-ins in "Plugins" and an image file for the
/// test loader; sessions started in it load them.
class Sandbox {
 public:
  // The members are built before this body runs, so `guard` exists before the current directory is
  // changed, and it is destroyed before `dir`.
  Sandbox() {
    std::filesystem::create_directory(dir.path() / "Plugins");
    for (const char* f : {"pixel_invert", "pixel_shrink", "pixel_apply"}) CopyFixture(f, dir.path() / "Plugins", std::string(f) + ".plugin");
    CopyFixture("tl_a", dir.path() / "Plugins", "tl_a.plugin");
    CopyFixture("tl_fail", dir.path() / "Plugins", "tl_fail.plugin");
    // Both image files hold the same text; only the extension differs, one for the loader that
    // accepts and one for the loader that fails.
    std::ofstream(image()) << "picture";
    std::ofstream(broken()) << "picture";
    std::filesystem::current_path(dir.path());
  }
  std::string image() const { return (dir.path() / "picture.a").string(); }
  std::string broken() const { return (dir.path() / "picture.f").string(); }
  std::filesystem::path scratch() const { return dir.path() / "scratch.mvl"; }

  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
};

/// A session with the sandbox's plug-ins loaded.
std::unique_ptr<Session> StartSession(const Sandbox& box) {
  // Plug-ins are loaded from the sandbox's folder by absolute path, independent of the current
  // directory.
  auto s = std::make_unique<Session>();
  s->LoadPluginsFrom((box.dir.path() / "Plugins").string());
  return s;
}

// A linear search by identifier; when none matches, a failure is recorded and -1 is returned,
// which the caller passes on unchecked.
int Filter(Session& s, const char* id) {
  for (int i = 0; i < s.Registry().GetFilterCount(); ++i)
    if (s.Registry().GetFilter(i)->GetIdentifier() == id) return i;
  ADD_FAILURE() << id;
  return -1;
}

int Loader(Session& s, const char* id) {
  for (int i = 0; i < s.Registry().GetLoaderCount(); ++i)
    if (s.Registry().GetLoader(i)->GetIdentifier() == id) return i;
  ADD_FAILURE() << id;
  return -1;
}

/// The starting board: three plain nodes of different sizes, node 0
/// inverted, node 3 blended from 0 and 1, node 4 from 3 and 2.
void BuildStart(Session& s) {
  // Nodes are placed at x 0, 200 and 400 so they do not overlap; the two blends then become nodes
  // 3 and 4.
  TSchemeManager& sc = s.Scheme();
  AddPattern(sc, 6, 5, 1, 0, 0);
  AddPattern(sc, 5, 6, 2, 200, 0);
  AddPattern(sc, 4, 4, 3, 400, 0);
  s.ApplyFilter({0}, Filter(s, "T_Invert"));
  s.AddBlend(0, 1, 30, false);
  s.AddBlend(3, 2, 60, false);
  // Clearing the history makes this built board the starting point: nothing before it can be
  // undone and it counts as unmodified.
  s.History().Reset();
}

// ---- each kind of edit --------------------------------------------------------------

struct EditCase {
  // Used both as the test's name suffix and as its printed form.
  const char* name;
  std::function<void(Session&, const Sandbox&)> edit;
};

// Lets the test framework print a parameter by its name instead of its raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EachEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(EachEdit, UndoGivesTheSchemeBeforeAndRedoTheSchemeAfter) {
  Sandbox box;
  auto s = StartSession(box);
  BuildStart(*s);
  // A chain on a blended node too, so that recomputed dependents show.
  s->ApplyFilter({3}, Filter(*s, "T_Shrink"));
  // Resetting here keeps the shrink out of the history, so the parameter's edit is the only step.
  s->History().Reset();
  const Snapshot before = Take(s->Scheme(), box.scratch());

  GetParam().edit(*s, box);
  ASSERT_TRUE(s->CanUndo()) << "the edit is one step";
  EXPECT_EQ(s->History().UndoCount(), 1u);
  const Snapshot after = Take(s->Scheme(), box.scratch());
  // An edit that changed nothing would make the undo and redo checks below prove nothing.
  ASSERT_NE(after, before) << "the edit changed something";

  // "Новый" leaves an empty board that counts as saved; every other edit
  // leaves the opened state.
  const bool cleared = std::string(GetParam().name) == "New";
  // After undoing "New" the built board is back and differs from the empty saved state, so
  // Modified is true; for every other edit the undo returns to the reset position, which is
  // unmodified.
  ASSERT_TRUE(s->Undo());
  EXPECT_EQ(Take(s->Scheme(), box.scratch()), before);
  EXPECT_EQ(s->Modified(), cleared);
  ASSERT_TRUE(s->Redo());
  EXPECT_EQ(Take(s->Scheme(), box.scratch()), after);
  EXPECT_EQ(s->Modified(), !cleared);
  ASSERT_TRUE(s->Undo());
  EXPECT_EQ(Take(s->Scheme(), box.scratch()), before) << "a second undo as exact as the first";
  // The edit was the only step, so nothing is left to undo.
  EXPECT_FALSE(s->CanUndo());
}

INSTANTIATE_TEST_SUITE_P(
    Session, EachEdit,
    ::testing::Values(
        EditCase{"AddImage",
                 [](Session& s, const Sandbox& b) {
                   int n = -1;
                   // The index of the new node comes back through `n`.
                   ASSERT_EQ(s.AddImageFile(b.image(), Loader(s, "L_A"), n), AddResult::Added);
                   // The position is changed outside the history, so the redo must bring the node
                   // back with left 77 for the "after" snapshot to match.
                   s.Scheme().SetLeft(n, 77);  // placed where the user dropped it
                 }},
        EditCase{"AddBlend", [](Session& s, const Sandbox&) { s.AddBlend(4, 1, 45, false); }},
        EditCase{"DeleteWithDependents", [](Session& s, const Sandbox&) { s.DeleteNodes({1}); }},
        EditCase{"DeleteSeveral", [](Session& s, const Sandbox&) { s.DeleteNodes({0, 2}); }},
        EditCase{"DeleteALeaf", [](Session& s, const Sandbox&) { s.DeleteNodes({4}); }},
        EditCase{"ApplyFilterToSeveral",
                 [](Session& s, const Sandbox&) { s.ApplyFilter({0, 1, 3}, Filter(s, "T_Apply")); }},
        EditCase{"ApplyAResizingFilter",
                 [](Session& s, const Sandbox&) { s.ApplyFilter({1}, Filter(s, "T_Shrink")); }},
        EditCase{"Channels", [](Session& s, const Sandbox&) { s.SetFilterChannels(0, 0, 5); }},
        EditCase{"Ratio", [](Session& s, const Sandbox&) { s.SetBlendRatio(3, 85); }},
        EditCase{"Restore", [](Session& s, const Sandbox&) { s.RestoreNodes({0, 3}); }},
        EditCase{"Move",
                 [](Session& s, const Sandbox&) {
                   s.Scheme().SetLeft(2, 13);
                   s.Scheme().SetTop(2, -8);
                   // Each entry is node, old left, old top, new left, new top; node 1's entry has
                   // equal old and new positions, so it moves nothing.
                   s.RecordMoves({{2, 400, 0, 13, -8}, {1, 200, 0, 200, 0}});
                 }},
        EditCase{"New", [](Session& s, const Sandbox&) { s.New(); }},
        EditCase{"AnyChainChange",  // how further chain operations become steps
                 [](Session& s, const Sandbox&) {
                   // Any change to a chain made inside this callback is recorded as one step under
                   // the given label; here T_Apply with value 7 is put in front of node 0's chain.
                   s.EditChain(0, "test", [](TSchemeManager& m) {
                     auto chain = m.GetChain(0);
                     chain.push_front(TFilterEntry{"T_Apply", 7});
                     m.ReplaceChain(0, chain);
                   });
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, EditsThatChangeNothingAreNoSteps) {
  Sandbox box;
  auto s = StartSession(box);
  BuildStart(*s);
  s->SetFilterChannels(0, 0, 7);   // already 7
  s->SetBlendRatio(3, 30);         // already 30
  s->SetBlendRatio(0, 50);         // not a blended node
  s->RestoreNodes({1});            // no chain
  s->DeleteNodes({9});             // no such node
  s->RecordMoves({{1, 200, 0, 200, 0}});
  int n = -1;
  // The L_F loader fails on this file, so no node and no step are added.
  EXPECT_EQ(s->AddImageFile(box.broken(), Loader(*s, "L_F"), n), AddResult::LoadFailed);
  EXPECT_EQ(s->AddImageFile((box.dir.path() / "absent.a").string(), Loader(*s, "L_A"), n), AddResult::Added)
      << "the test loader takes any name";
  // Each call before this was refused as a no-op or a failure, and only the add that succeeded was
  // recorded.
  EXPECT_EQ(s->History().UndoCount(), 1u) << "only the add";
  // Five built nodes plus the one added.
  EXPECT_EQ(s->Scheme().GetImageCount(), 6) << "the failed add left no node";
}

TEST(Session, CommandsArrivingWhileAnOperationRunsAreRefused) {
  Sandbox box;
  auto s = StartSession(box);
  BuildStart(*s);
  // One step, recorded before the blend is started.
  s->SetBlendRatio(3, 10);
  // The blend's progress lets window messages through: a command handled
  // there finds the session busy.
  int tried = 0;
  s->Scheme().OnProgressPosition = [&](int) {
    // The post-increment lets only the first progress call try the commands, so the nested calls
    // run once.
    if (tried++) return;
    EXPECT_TRUE(s->Busy());
    EXPECT_FALSE(s->Undo());
    s->DeleteNodes({0});
    s->SetBlendRatio(3, 90);
    int n = -1;
    EXPECT_EQ(s->AddImageFile(box.image(), Loader(*s, "L_A"), n), AddResult::Busy);
    EXPECT_FALSE(s->Save(box.scratch().string()));
  };
  // The blend run with its last argument true is the one whose progress reaches the callback
  // above, as the check that follows requires.
  s->AddBlend(0, 2, 50, true);
  EXPECT_GT(tried, 0);
  EXPECT_FALSE(s->Busy());
  // Five built nodes plus the new blend: the delete made inside the callback was refused.
  EXPECT_EQ(s->Scheme().GetImageCount(), 6);
  EXPECT_EQ(s->Scheme().GetBlendRatio(3), 10);
  EXPECT_EQ(s->History().UndoCount(), 2u) << "the ratio and the blend, nothing from inside";
  EXPECT_TRUE(s->Undo());
  EXPECT_TRUE(s->Undo());
  // The two undos take off the blend and then the ratio change, giving back the built ratio.
  EXPECT_EQ(s->Scheme().GetBlendRatio(3), 30);
}

// ---- long random sequences ------------------------------------------------------------

/// One recorded edit, replayable on another session.
struct Op {
  // Field use by kind: for Add, `a` is the loader; for Blend and Ratio, `a` is the ratio; for
  // Apply, `a` is the filter; for Channels, `a` is the chain position and `b` the value; for Move,
  // `b` and `c` are the new left and top.
  enum Kind { Add, Blend, Delete, Apply, Channels, Ratio, Restore, Move, New } kind;
  std::vector<int> nodes;
  int a = 0, b = 0, c = 0;
};

void RunOp(Session& s, const Op& op, const Sandbox& box) {
  switch (op.kind) {
    case Op::Add: {
      int n = -1;
      // The result is ignored; the caller detects whether the add became a step from the history
      // position.
      s.AddImageFile(box.image(), op.a, n);
      break;
    }
    case Op::Blend: s.AddBlend(op.nodes[0], op.nodes[1], op.a, false); break;
    case Op::Delete: s.DeleteNodes(op.nodes); break;
    case Op::Apply: s.ApplyFilter(op.nodes, op.a); break;
    case Op::Channels: s.SetFilterChannels(op.nodes[0], op.a, static_cast<std::uint8_t>(op.b)); break;
    case Op::Ratio: s.SetBlendRatio(op.nodes[0], op.a); break;
    case Op::Restore: s.RestoreNodes(op.nodes); break;
    case Op::Move: {  // a drag: the view moves the node, the release records it
      const int n = op.nodes[0];
      // The old position is read before the node is moved, so the record holds both ends of the
      // drag.
      const int left = s.Scheme().GetLeft(n), top = s.Scheme().GetTop(n);
      s.Scheme().SetLeft(n, op.b);
      s.Scheme().SetTop(n, op.c);
      s.RecordMoves({{n, left, top, op.b, op.c}});
      break;
    }
    case Op::New: s.New(); break;
  }
}

/// A random edit that fits the scheme as it stands.
Op RandomOp(Session& s, std::mt19937& rng, const std::vector<int>& filters, int loader) {
  // Gives a value in [0, n); n must be positive, which the branches ensure before they call it.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  TSchemeManager& sc = s.Scheme();
  const int count = sc.GetImageCount();
  std::vector<int> generated, chained;
  for (int i = 0; i < count; ++i) {
    if (sc.IsGenerated(i)) generated.push_back(i);
    if (sc.GetChainLength(i) > 0) chained.push_back(i);
  }
  // When a branch's condition fails, the next else-if is tested with the same k, so with fewer
  // than two nodes, values 5 to 9 reach the delete branch. A branch that reaches no return loops
  // for a new k.
  for (;;) {
    const int k = pick(40);
    // An empty board forces an add, since every other kind needs a node.
    if (k < 5 || count == 0) return {Op::Add, {}, loader};
    if (k < 10 && count >= 2) {
      const int a = pick(count), b = pick(count);
      if (a != b) return {Op::Blend, {a, b}, pick(101)};
    } else if (k < 14) {
      std::vector<int> nodes{pick(count)};
      // The second node can repeat the first, so deletes with a duplicate index are exercised too.
      if (pick(3) == 0) nodes.push_back(pick(count));
      return {Op::Delete, nodes};
    } else if (k < 22) {
      std::vector<int> nodes;
      for (int i = 0; i < count; ++i)
        if (pick(3) == 0) nodes.push_back(i);
      // Each node joins with one chance in three; an empty selection falls through and the loop
      // draws again.
      if (!nodes.empty()) return {Op::Apply, nodes, filters[static_cast<std::size_t>(pick(static_cast<int>(filters.size())))]};
    } else if (k < 27 && !chained.empty()) {
      const int n = chained[static_cast<std::size_t>(pick(static_cast<int>(chained.size())))];
      // The channel value drawn lies in 0 to 7.
      return {Op::Channels, {n}, pick(sc.GetChainLength(n)), pick(8)};
    } else if (k < 31 && !generated.empty()) {
      return {Op::Ratio, {generated[static_cast<std::size_t>(pick(static_cast<int>(generated.size())))]}, pick(101)};
    } else if (k < 34 && !chained.empty()) {
      return {Op::Restore, {chained[static_cast<std::size_t>(pick(static_cast<int>(chained.size())))]}};
    } else if (k < 39) {
      const int n = pick(count);
      // The new left lies in 0 to 899 and the new top in -100 to 499, so negative positions are
      // tried.
      return {Op::Move, {n}, 0, pick(900), pick(600) - 100};
    } else if (k == 39 && pick(3) == 0) {
      // Only one draw in 120 gives a New, so most runs keep a populated board.
      return {Op::New, {}};
    }
  }
}

TEST(Session, RandomEditsUndosAndRedosAgreeWithReplayingTheSurvivingEdits) {
  Sandbox box;
  // Every session loads the same libraries, whose objects keep the services
  // table of the last session loaded: the replays live until the end.
  std::vector<std::unique_ptr<Session>> replays;
  auto s = StartSession(box);
  BuildStart(*s);
  const std::vector<int> filters{Filter(*s, "T_Invert"), Filter(*s, "T_Shrink"), Filter(*s, "T_Apply")};
  const int loader = Loader(*s, "L_A");
  const Snapshot start = Take(s->Scheme(), box.scratch());
  // A fixed seed makes every run replay the same sequence.
  std::mt19937 rng(20261212);
  // These model the history's two stacks: an undo moves the last done edit to `undone`, a redo
  // moves it back, and a newly recorded step clears `undone`.
  std::vector<Op> done, undone;
  int checks = 0;
  for (int step = 1; step <= 400; ++step) {
    // About 20% of steps are undos, 10% redos and 70% new edits.
    const unsigned r = rng() % 10;
    if (r < 2) {
      // Undo succeeds exactly when the model has a step to undo.
      ASSERT_EQ(s->Undo(), !done.empty());
      if (!done.empty()) undone.push_back(done.back()), done.pop_back();
    } else if (r < 3) {
      ASSERT_EQ(s->Redo(), !undone.empty());
      if (!undone.empty()) done.push_back(undone.back()), undone.pop_back();
    } else {
      const Op op = RandomOp(*s, rng, filters, loader);
      const std::size_t steps = s->History().UndoCount();
      const std::uint64_t position = s->History().Position();
      RunOp(*s, op, box);
      // Edits that change nothing leave the position as it was and are kept out of `done`, so the
      // replay runs only recorded steps.
      if (s->History().Position() != position) {  // a step was recorded
        ASSERT_EQ(s->History().UndoCount(), steps + 1) << "one step per edit";
        done.push_back(op);
        undone.clear();
      }
    }
    ASSERT_EQ(s->History().UndoCount(), done.size());
    ASSERT_EQ(s->History().RedoCount(), undone.size());

    // Every tenth step a fresh session rebuilds the start and replays the surviving edits in
    // order; its snapshot must equal the current one.
    if (step % 10 == 0) {
      const Snapshot got = Take(s->Scheme(), box.scratch());
      auto& replay = replays.emplace_back(StartSession(box));
      BuildStart(*replay);
      for (const Op& op : done) RunOp(*replay, op, box);
      EXPECT_EQ(Take(replay->Scheme(), box.scratch()), got) << "after step " << step;
      // Points the services back at `s` after the replay session ran its edits, before `s` is
      // edited again.
      Activate(*s);
      ++checks;
    }
  }
  // 400 steps checked every tenth step gives 40 checks.
  EXPECT_EQ(checks, 40);

  // Every step undone: the project file is the one of the start, byte for byte.
  while (s->Undo()) {
  }
  EXPECT_EQ(Take(s->Scheme(), box.scratch()), start);
}

// ---- memory, the modified flag, opening ------------------------------------------------

TEST(History, DeletedPixelsMoveIntoTheHistoryAndTheCapDropsTheOldestSteps) {
  TSchemeManager scheme;
  for (int i = 0; i < 4; ++i) AddPattern(scheme, 10, 10, static_cast<unsigned>(i), i * 10, 0);
  // Two images of 10 by 10 pixels each, so one removed node holds 200 pixels.
  const std::uint64_t node = 2 * 10 * 10 * sizeof(MvPixel);  // base and current
  // A cap of two and a half nodes: two removals fit, a third does not.
  THistory history(scheme, 2 * node + node / 2);
  EXPECT_EQ(history.Cap(), 2 * node + node / 2);
  // The default cap is 2 to the power 30 bytes.
  EXPECT_EQ(kHistoryPixelCap, std::uint64_t{1} << 30);

  // TakeNodes removes node 3 from the scheme and the step holds its entry.
  history.Push(edits::RemoveNodes(scheme.TakeNodes({3}), false));
  EXPECT_EQ(history.HeldBytes(), node);
  history.Push(edits::RemoveNodes(scheme.TakeNodes({2}), false));
  history.Push(edits::MoveNodes({{0, 0, 0, 5, 5}}));
  EXPECT_EQ(history.UndoCount(), 3u);
  // A third removal would hold three nodes, above the cap, so the oldest step, the removal of node
  // 3, is dropped; the move holds no pixels and counts for nothing.
  history.Push(edits::RemoveNodes(scheme.TakeNodes({1}), false));
  EXPECT_EQ(history.UndoCount(), 3u) << "the oldest deletion went";
  EXPECT_EQ(history.HeldBytes(), 2 * node);

  while (history.Undo()) {
  }
  // Undoing the three steps left brings back node 1, undoes the move and brings back node 2.
  EXPECT_EQ(scheme.GetImageCount(), 3) << "nodes 0 to 2 are back; node 3 is gone for good";
  // Node 2 returns at the place it was built, x = 20.
  EXPECT_EQ(scheme.GetLeft(2), 20);
  ASSERT_TRUE(history.Redo());
  ASSERT_TRUE(history.Redo());
  ASSERT_TRUE(history.Redo());
  // The redos repeat the removal of node 2, the move and the removal of node 1, leaving only node
  // 0.
  EXPECT_EQ(scheme.GetImageCount(), 1);

  // Over the cap with only steps to redo holding pixels: the steps that can
  // be undone stay, the far redo goes.
  while (history.Undo()) {
  }
  // A new step after undoing everything discards the three redoable removals and their pixels.
  history.Push(edits::MoveNodes({{0, 0, 0, 1, 1}}));  // drops every redo
  history.Push(edits::MoveNodes({{0, 1, 1, 2, 2}}));
  EXPECT_EQ(history.HeldBytes(), 0u);
  {
    // A cap of exactly one node's pixels.
    THistory small(scheme, node);
    small.Push(edits::MoveNodes({{0, 2, 2, 3, 3}}));
    // The add step names the index the next node will get, and the node is added right after.
    small.Push(edits::AddImage(scheme.GetImageCount()));
    AddPattern(scheme, 10, 10, 7, 0, 0);  // what the add step describes
    ASSERT_TRUE(small.Undo());
    // Undoing the add moves the node's pixels into the step so it can be redone; one node equals
    // the cap and is kept.
    EXPECT_EQ(small.RedoCount(), 1u) << "one node's pixels fit the cap";
    // A 20 by 10 image holds 400 pixels per image, twice the cap.
    AddPattern(scheme, 20, 10, 8, 0, 0);  // twice the cap
    // Pushing this step also drops the earlier redoable add.
    small.Push(edits::AddImage(scheme.GetImageCount() - 1));
    ASSERT_TRUE(small.Undo());
    EXPECT_EQ(small.RedoCount(), 0u) << "too big to keep for a redo";
    EXPECT_EQ(small.UndoCount(), 1u) << "the move holds nothing and stays";
    EXPECT_EQ(small.HeldBytes(), 0u);
  }

  // The pixels went into the step and came back: the same memory, not a copy.
  TSchemeManager other;
  AddPattern(other, 10, 10, 0, 0, 0);
  AddPattern(other, 10, 10, 1, 0, 0);
  // The pointer is kept to compare identity, not content.
  const PixelColumns kept = other.GetPixels(1);
  auto taken = other.TakeNodes({1});
  ASSERT_EQ(taken.size(), 1u);
  // The taken entry carries the same column pointer the scheme handed out.
  EXPECT_EQ(taken[0].Entry.Current, kept);
  other.PutNodes(taken);
  // Putting the node back restores that same pointer.
  EXPECT_EQ(other.GetPixels(1), kept);
}

TEST(Session, ModifiedMeansThePositionDiffersFromTheSavedOne) {
  Sandbox box;
  auto s = StartSession(box);
  BuildStart(*s);
  EXPECT_FALSE(s->Modified());
  s->SetBlendRatio(3, 10);
  EXPECT_TRUE(s->Modified());
  // Saving records the current position as the saved one and sets the file name.
  ASSERT_TRUE(s->Save((box.dir.path() / "p.mvl").string()));
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->FileName(), (box.dir.path() / "p.mvl").string());
  s->Undo();
  EXPECT_TRUE(s->Modified());
  // Redo returns to the saved position, so the board is unmodified again.
  s->Redo();
  EXPECT_FALSE(s->Modified());
  s->Undo();
  // The new step discards the redo that led to the saved position.
  s->SetBlendRatio(3, 20);  // a new branch: the saved state cannot be reached again
  EXPECT_TRUE(s->Modified());
  // Saving into a folder that does not exist fails.
  EXPECT_FALSE(s->Save((box.dir.path() / "missing" / "p.mvl").string()));
  EXPECT_TRUE(s->Modified()) << "a failed save saves nothing";
  EXPECT_EQ(s->FileName(), (box.dir.path() / "p.mvl").string());

  // New clears the board and the file name.
  s->New();
  EXPECT_EQ(s->Scheme().GetImageCount(), 0);
  EXPECT_FALSE(s->Modified()) << "an empty, unnamed board has nothing to save";
  EXPECT_EQ(s->FileName(), "");
  // The New step restores the five built nodes, which differ from the empty unnamed state.
  ASSERT_TRUE(s->Undo());
  EXPECT_EQ(s->Scheme().GetImageCount(), 5) << "\"Новый\" can be undone";
  EXPECT_TRUE(s->Modified());
}

TEST(Session, OpeningStartsANewHistoryAndAFailedOpenKeepsEverything) {
  Sandbox box;
  auto s = StartSession(box);
  BuildStart(*s);
  const std::string good = (box.dir.path() / "good.mvl").string();
  ASSERT_TRUE(s->Save(good));
  // Two steps after the save: the ratio change and the delete.
  s->SetBlendRatio(3, 10);
  s->DeleteNodes({2});
  ASSERT_TRUE(s->Modified());

  // Broken files of every kind: none may change the board, the path or the history.
  const std::string project = ReadFile(good);
  const std::string notProject = (box.dir.path() / "junk.mvl").string();
  const std::string truncated = (box.dir.path() / "short.mvl").string();
  const std::string missingFilter = (box.dir.path() / "filter.mvl").string();
  std::ofstream(notProject) << "this is not a project";
  // Drops the last 7 bytes of a valid project.
  std::ofstream(truncated, std::ios::binary) << project.substr(0, project.size() - 7);
  {
    std::string renamed = project;
    const auto at = renamed.find("T_Invert");
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same length, 8 characters, so only the filter name differs from a
    // valid file.
    renamed.replace(at, 8, "T_Absent");
    std::ofstream(missingFilter, std::ios::binary) << renamed;
  }
  const Snapshot before = Take(s->Scheme(), box.scratch());
  // The last entry names a file that does not exist.
  for (const std::string& file : {notProject, truncated, missingFilter, (box.dir.path() / "none.mvl").string()}) {
    EXPECT_FALSE(s->Open(file)) << file;
    EXPECT_EQ(Take(s->Scheme(), box.scratch()), before) << file;
    EXPECT_EQ(s->FileName(), good) << file;
    EXPECT_EQ(s->History().UndoCount(), 2u) << file;
    EXPECT_TRUE(s->Modified()) << file;
  }
  // Only the file with the unknown filter produced a message through the prompts.
  EXPECT_EQ(box.prompts.messages.size(), 1u) << "the missing filter was named once";
  ASSERT_TRUE(s->Undo());
  ASSERT_TRUE(s->Undo());
  // Two undos reach the position of the save, so the board counts as saved again.
  EXPECT_FALSE(s->Modified()) << "the history still works after the failures";

  // An unsaved change is made before a successful open replaces it.
  s->SetBlendRatio(3, 10);
  ASSERT_TRUE(s->Open(good));
  EXPECT_FALSE(s->CanUndo()) << "a new history";
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->Scheme().GetImageCount(), 5);
  // The ratio comes from the file, not from the change just made.
  EXPECT_EQ(s->Scheme().GetBlendRatio(3), 30);
}

TEST(Session, APluginWhoseFinalizeThrowsIsStillDeletedOnceAndTheRestFollow) {
  StatusRecorder recorder;
  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  std::filesystem::create_directory(dir.path() / "Plugins");
  // The file names set the order in which the three plug-ins are loaded and, as checked below,
  // torn down.
  CopyFixture("loader_a", dir.path() / "Plugins", "1.plugin");
  CopyFixture("filter_finalize_throws", dir.path() / "Plugins", "2.plugin");
  CopyFixture("filter_b", dir.path() / "Plugins", "3.plugin");
  {
    Session s(&recorder);
    s.LoadPluginsFrom((dir.path() / "Plugins").string());
    ASSERT_EQ(s.Registry().GetFilterCount(), 2);
    // Events from loading are cleared so only those from closing are checked.
    recorder.events.clear();
    s.Close();
    // Close empties both lists of the registry.
    EXPECT_EQ(s.Registry().GetLoaderCount() + s.Registry().GetFilterCount(), 0);
    // The second Close finds nothing left, so each plug-in is finalized and deleted exactly once.
    s.Close();  // once only
  }
  // Each plug-in is finalized and then deleted in load order, and the throw from the second
  // plug-in's finalize does not stop its deletion or the third plug-in's teardown.
  EXPECT_THAT(recorder.events, ElementsAre("finalize:L_Alpha", "delete:L_Alpha", "finalize:F_Throws",
                                           "delete:F_Throws", "finalize:F_Beta", "delete:F_Beta"));
  // Closing also clears the global window and scheme entries of the services.
  EXPECT_EQ(Host().Window, nullptr);
  EXPECT_EQ(Host().Scheme, nullptr);
}

}  // namespace
