// The project file: its exact bytes, the round trip, what the reader reports
// while it works, and how reading and saving fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "PluginManager.h"
#include "ProjectLimits.h"
#include "SchemeManager.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
void PutU32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reproducible pixels, bits 24-31 clear.
MvPixel PixelOf(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = seed * 0x9E3779B1u ^ x * 0x85EBCA77u ^ y * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h & 0x00FFFFFFu;
}

// An in-process filter. With channel support it inverts the channels of its
// mask; without, it adds 1 to red. Every call is recorded.
class TestFilter final : public MvFilter {
 public:
  TestFilter(std::string id, bool channels, TSchemeManager*& scheme)
      : id_(std::move(id)), channels_(channels), scheme_(scheme) {}
  std::string GetAuthor() override { return {}; }
  std::string GetCompany() override { return {}; }
  std::string GetRights() override { return {}; }
  std::string GetWebAddress() override { return {}; }
  std::string GetEmail() override { return {}; }
  std::string GetIdentifier() override { return id_; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }
  bool SupportsChannels() override { return channels_; }
  bool UsesChannelMask() override { return channels_; }
  bool ApplyChannels(int image, std::uint8_t mask) override {
    calls.push_back({image, mask});
    const MvPixel flip = (mask & 1 ? 0xFFu : 0) | (mask & 2 ? 0xFF00u : 0) | (mask & 4 ? 0xFF0000u : 0);
    ForEach(image, [&](MvPixel& p) { p ^= flip; });
    return true;
  }
  bool Apply(int image, int reapply) override {
    calls.push_back({image, reapply});
    ForEach(image, [](MvPixel& p) { p = (p & ~0xFFu) | ((p + 1) & 0xFFu); });
    return true;
  }
  std::string GetName() override { return id_; }

  std::vector<std::pair<int, int>> calls;

 private:
  template <class F>
  void ForEach(int image, F f) {
    PixelColumns c = scheme_->GetPixels(image);
    for (int x = 0; x < scheme_->GetWidth(image); ++x)
      for (int y = 0; y < scheme_->GetHeight(image); ++y) f(c[x][y]);
  }
  std::string id_;
  bool channels_;
  TSchemeManager*& scheme_;  // the scheme being worked on, which a test may switch
};

// A registry over in-process filters, with the registry's part of the services table.
class TestRegistry final : public TPluginManager {
 public:
  TestRegistry() : previous_(current_) {
    current_ = this;
    table_.GetLoaderCount = [] { return 0; };
    table_.GetFilterCount = [] { return current_->GetFilterCount(); };
    table_.GetPluginCount = [] { return current_->GetFilterCount(); };
    table_.GetLoader = [](int) -> MvLoader* { return nullptr; };
    table_.GetFilter = [](int i) { return Valid(i) ? current_->GetFilter(i) : nullptr; };
    table_.GetLoaderId = [](int) { return std::string(); };
    table_.GetFilterId = [](int i) { return Valid(i) ? current_->GetFilter(i)->GetIdentifier() : std::string(); };
    table_.FindLoaderIndex = [](std::string) { return -1; };
    table_.FindFilterIndex = [](std::string id) {
      for (int i = 0; i < current_->GetFilterCount(); ++i)
        if (current_->GetFilter(i)->GetIdentifier() == id) return i;
      return -1;
    };
    table_.HasLoader = [](std::string) { return false; };
    table_.HasFilter = [](std::string id) { return current_->FindFilter(id) != nullptr; };
    Services = &table_;
  }
  ~TestRegistry() override { current_ = previous_; }
  void Add(MvFilter* f) { Filters.push_back(TPlugin{nullptr, f}); }

 private:
  static bool Valid(int i) { return i >= 0 && i < current_->GetFilterCount(); }
  static inline TestRegistry* current_ = nullptr;
  TestRegistry* previous_;
  MvServices table_{};
};

// Everything a node shows from outside.
struct NodeState {
  int left, top, baseWidth, baseHeight, width, height;
  bool generated, selected;
  int first, second, ratio;
  std::vector<MvPixel> base, current;
  std::vector<std::pair<std::string, int>> chain;  // identifier, mask
  std::vector<std::pair<int, int>> params;
  bool operator==(const NodeState&) const = default;
};

std::vector<MvPixel> Flatten(PixelColumns c, int w, int h) {
  std::vector<MvPixel> out;
  for (int x = 0; x < w; ++x) out.insert(out.end(), c[x], c[x] + h);
  return out;
}

std::vector<NodeState> Snapshot(TSchemeManager& s) {
  std::vector<NodeState> out;
  for (int i = 0; i < s.GetImageCount(); ++i) {
    NodeState n{s.GetLeft(i), s.GetTop(i), s.GetBaseWidth(i), s.GetBaseHeight(i), s.GetWidth(i), s.GetHeight(i),
                s.IsGenerated(i), s.GetSelected(i), s.GetFirstSource(i), s.GetSecondSource(i), s.GetBlendRatio(i),
                {}, {}, {}, {}};
    n.base = Flatten(s.GetBasePixels(i), n.baseWidth, n.baseHeight);
    n.current = Flatten(s.GetPixels(i), n.width, n.height);
    for (int k = 0; k < s.GetChainLength(i); ++k) {
      n.chain.push_back({s.GetFilterIdentifier(i, k), s.GetFilterChannels(i, k)});
      n.params.push_back(s.GetFilterParams(i, k));
    }
    out.push_back(std::move(n));
  }
  return out;
}

class ProjectTest : public ::testing::Test {
 protected:
  ProjectTest() {
    for (TSchemeManager* s : {&scheme, &other}) {
      s->PluginManager = &registry;
      s->OnProgressMin = [this](int v) { log.push_back("min " + std::to_string(v)); };
      s->OnProgressMax = [this](int v) { log.push_back("max " + std::to_string(v)); };
      s->OnProgressPosition = [this](int v) { log.push_back("pos " + std::to_string(v)); };
      s->OnProgressVisible = [this](bool v) { log.push_back(v ? "show" : "hide"); };
      s->OnStatusText = [this](const std::string& t) {
        log.push_back("status '" + t + "' after " + std::to_string(prompts.processed));
      };
    }
    invert = AddFilter("T_Invert", true);
    plain = AddFilter("T_Plain", false);
  }

  TestFilter* AddFilter(const std::string& id, bool channels) {
    filters.push_back(std::make_unique<TestFilter>(id, channels, working));
    registry.Add(filters.back().get());
    return filters.back().get();
  }
  int FilterIndex(const std::string& id) {
    for (int i = 0; i < registry.GetFilterCount(); ++i)
      if (registry.GetFilter(i)->GetIdentifier() == id) return i;
    return -1;
  }

  // Appends a plain node of reproducible pixels.
  static void AddNode(TSchemeManager& s, unsigned w, unsigned h, int left, int top, std::uint32_t seed) {
    std::vector<std::vector<MvPixel>> cols(w, std::vector<MvPixel>(h));
    std::vector<MvPixel*> ptrs;
    for (unsigned x = 0; x < w; ++x) {
      for (unsigned y = 0; y < h; ++y) cols[x][y] = PixelOf(seed, x, y);
      ptrs.push_back(cols[x].data());
    }
    s.AddImageAt(w ? ptrs.data() : nullptr, w, h, left, top);
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // Loads into `other`, where the test filters then work.
  bool Load(const std::string& name) {
    working = &other;
    const bool ok = other.LoadFromFile(Path(name));
    working = &scheme;
    return ok;
  }

  // Saves `s` and returns the file's bytes.
  Bytes Save(TSchemeManager& s, const std::string& name = "p.mvl") {
    EXPECT_TRUE(s.SaveToFile(Path(name)));
    return ReadBytes(Path(name));
  }

  TempDir dir;
  ScriptedPrompts prompts;
  TestRegistry registry;
  TSchemeManager scheme, other;
  TSchemeManager* working = &scheme;  // where the test filters find their pixels
  std::vector<std::unique_ptr<TestFilter>> filters;
  TestFilter* invert;
  TestFilter* plain;
  std::vector<std::string> log;
};

// ---- the bytes ---------------------------------------------------------------

TEST_F(ProjectTest, EmptySchemeIsElevenBytesAndLoadsAsEmpty) {
  EXPECT_EQ(Save(scheme), Cat({Raw("MVL"), U32(0), U32(0)}));

  AddNode(other, 2, 2, 0, 0, 1);
  EXPECT_TRUE(Load("p.mvl"));
  EXPECT_EQ(other.GetImageCount(), 0);
  EXPECT_THAT(log, ElementsAre("min 0", "max 100", "show", "hide", "status '' after 0"));
  EXPECT_EQ(prompts.processed, 1);
}

TEST_F(ProjectTest, PlainNodeHeaderAndPixelsInRowOrder) {
  MvPixel c0[] = {0x00112233}, c1[] = {0x00445566};
  MvPixel* cols[] = {c0, c1};
  scheme.AddImageAt(cols, 2, 1, 10, 20);
  EXPECT_EQ(Save(scheme), Cat({Raw("MVL"), U32(1), U32(2), U32(1), U32(10), U32(20), U32(0), U32(35), U32(0),
                               U32(0x00112233), U32(0x00445566)}));

  // A taller one: pixel (x, y) at PixelOffset + 4 * (y * width + x); signed positions.
  scheme.Clear();
  AddNode(scheme, 3, 2, -5, -7, 9);
  const Bytes b = Save(scheme);
  ASSERT_EQ(b.size(), 35u + 4 * 6);
  EXPECT_EQ(U32At(b, 15), 0xFFFFFFFBu);
  EXPECT_EQ(U32At(b, 19), 0xFFFFFFF9u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(U32At(b, 35 + 4 * (y * 3 + x)), PixelOf(9, x, y)) << x << "," << y;
}

TEST_F(ProjectTest, FilterRecordsFollowThePlugInsChannelSupport) {
  AddFilter("F_Negative", true);
  MvPixel c0[] = {0x00010203};
  MvPixel* cols[] = {c0};
  scheme.AddImageAt(cols, 1, 1, 0, 0);
  scheme.AppendFilterEntry(0, {"F_Negative", 5});
  scheme.AppendFilterEntry(0, {"T_Plain", 7});  // no channel support: HasChannels 0, no mask
  scheme.AppendFilterEntry(0, {"F_Gone", 3});   // no plug-in: the mask is kept
  EXPECT_EQ(Save(scheme), Cat({Raw("MVL"), U32(1), U32(1), U32(1), U32(0), U32(0), U32(3), U32(66),
                               Raw("F_Negative"), {0, 1, 5}, Raw("T_Plain"), {0, 0}, Raw("F_Gone"), {0, 1, 3},
                               U32(0), U32(0x00010203)}));
}

TEST_F(ProjectTest, PlainNodesComeFirstAndSourcesAreFileIndices) {
  // 0 = A, 1 = B, 2 = G1 (A, B), 3 = C, 4 = G2 (C, G1): plain A, B, C take 0..2,
  // G1 is 3 and G2 4, so G2 names C as 2 and G1 as PlainCount + 0.
  AddNode(scheme, 4, 3, 1, 2, 1);
  AddNode(scheme, 5, 2, 3, 4, 2);
  scheme.AddBlendedImage(0, 1, 30, false);
  scheme.SetLeft(2, 50);
  scheme.SetTop(2, 60);
  AddNode(scheme, 2, 2, 5, 6, 3);
  scheme.AddBlendedImage(3, 2, 80, false);
  scheme.SetLeft(4, 70);
  scheme.SetTop(4, 80);
  const auto before = Snapshot(scheme);

  const Bytes b = Save(scheme);
  const std::size_t gen = 3 + 4 + 3 * 24;
  EXPECT_EQ(Bytes(b.begin() + gen, b.begin() + gen + 52),
            Cat({U32(2), U32(30), U32(50), U32(60), U32(0), U32(0), U32(1),  //
                 U32(80), U32(70), U32(80), U32(0), U32(2), U32(3)}));
  EXPECT_EQ(U32At(b, 7 + 20), gen + 52);  // the first pixel block follows the last record

  ASSERT_TRUE(Load("p.mvl"));
  const auto after = Snapshot(other);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[2], before[3]);  // C moved up
  EXPECT_EQ(after[3], (NodeState{before[2]}));
  EXPECT_EQ(after[3].first, 0);
  EXPECT_EQ(after[3].second, 1);
  EXPECT_EQ(after[4].first, 2);
  EXPECT_EQ(after[4].second, 3);
  EXPECT_EQ(after[4].ratio, 80);
  EXPECT_EQ(after[4].current, before[4].current);  // blended again from the rebuilt nodes
}

// ---- the round trip ------------------------------------------------------------

TEST_F(ProjectTest, RoundTripRebuildsEveryNode) {
  // Sizes cover one tile, several tiles, several row bands and a row wider
  // than a band; and a node without pixels.
  AddNode(scheme, 3, 2, -10, 20, 1);
  AddNode(scheme, 17, 5, 30, -40, 2);
  AddNode(scheme, 1000, 300, 7, 8, 3);
  AddNode(scheme, 300000, 1, 0, 0, 4);
  scheme.AddImageAt(nullptr, 0, 0, 9, 9);
  const int inv = FilterIndex("T_Invert");
  scheme.ApplyFilter(1, inv);
  scheme.ApplyFilter(1, inv);
  scheme.SetFilterChannels(1, 1, 2);
  scheme.SetFilterParams(1, 0, 11, 12);
  scheme.ApplyFilter(2, inv);
  scheme.SetFilterChannels(2, 0, 4);
  scheme.AddBlendedImage(1, 0, 70, false);
  scheme.ApplyFilter(5, inv);
  scheme.SetFilterChannels(5, 0, 1);
  scheme.SetLeft(5, 100);
  scheme.SetTop(5, 200);
  scheme.AddBlendedImage(5, 2, 0, false);
  scheme.SetSelected(0, true);
  scheme.SetSelected(5, true);
  auto expected = Snapshot(scheme);
  for (auto& n : expected) {
    n.selected = false;
    for (auto& p : n.params) p = {0, 0};
  }

  const Bytes first = Save(scheme);
  AddNode(other, 2, 2, 0, 0, 5);  // replaced by the project
  invert->calls.clear();
  ASSERT_TRUE(Load("p.mvl"));
  EXPECT_EQ(Snapshot(other), expected);
  // Every chain was run again by the installed filter, with its stored masks.
  EXPECT_EQ(invert->calls, (std::vector<std::pair<int, int>>{{1, 7}, {1, 2}, {2, 4}, {5, 1}}));
  EXPECT_THAT(prompts.messages, IsEmpty());
  // The rebuilt scheme writes the very same bytes.
  EXPECT_EQ(Save(other, "again.mvl"), first);
}

// The reader moves pixels from rows to columns in blocks of 8 columns by 16
// rows: shapes with and without whole blocks, with columns that start on a
// cache line (heights of 16 k) and columns that do not, over one row band and
// over several, small and large enough (4 MB) to be written past the caches,
// come back exactly.
TEST_F(ProjectTest, EveryShapeOfBlocksComesBackExactly) {
  const std::pair<unsigned, unsigned> shapes[] = {{8, 16},   {40, 64},  {9, 17},     {7, 15},     {31, 48},
                                                  {1, 100},  {100, 1},  {1000, 272}, {1027, 1040}, {1030, 1025}};
  std::uint32_t seed = 10;
  for (const auto& [w, h] : shapes) AddNode(scheme, w, h, static_cast<int>(w), static_cast<int>(h), seed++);
  const auto expected = Snapshot(scheme);
  Save(scheme);
  ASSERT_TRUE(Load("p.mvl"));
  EXPECT_EQ(Snapshot(other), expected);
}

// A loaded plain node holds one image for Base and Current until something
// may write either. Every way of writing, resizing or replacing one of them
// leaves the other as it was; the node is freed once (the sanitizer build
// would catch a second time) and counts its pixels once while it shares.
TEST_F(ProjectTest, ALoadedNodesTwoImagesStayApartWhateverWritesOne) {
  constexpr unsigned w = 9, h = 7;
  AddNode(scheme, w, h, 0, 0, 3);
  Save(scheme);
  auto column = [](TSchemeManager& s, PixelColumns c, int x, bool base) {
    std::vector<MvPixel> v;
    const int rows = base ? s.GetBaseHeight(0) : s.GetHeight(0);
    for (int y = 0; y < rows; ++y) v.push_back(c[x][y]);
    return v;
  };
  std::vector<MvPixel> original;
  for (unsigned y = 0; y < h; ++y) original.push_back(PixelOf(3, 0, y));
  std::vector<MvPixel*> whiteColumns;
  std::vector<std::vector<MvPixel>> white(w + 1, std::vector<MvPixel>(h, MV_WHITE));
  for (auto& c : white) whiteColumns.push_back(c.data());

  struct Case {
    const char* name;
    bool writesBase;  // which image the step writes; the other must stay
    std::function<void(TSchemeManager&)> step;
  };
  const Case cases[] = {
      {"write through GetPixels", false, [](TSchemeManager& s) { s.GetPixels(0)[0][0] ^= 0xFF; }},
      {"write through GetBasePixels", true, [](TSchemeManager& s) { s.GetBasePixels(0)[0][0] ^= 0xFF; }},
      {"SetPixels", false, [&](TSchemeManager& s) { s.SetPixels(0, whiteColumns.data()); }},
      {"SetBasePixels", true, [&](TSchemeManager& s) { s.SetBasePixels(0, whiteColumns.data()); }},
      {"SetWidth", false, [](TSchemeManager& s) { s.SetWidth(0, w + 1); }},
      {"SetBaseHeight", true, [](TSchemeManager& s) { s.SetBaseHeight(0, h + 1); }},
      {"a filter applied", false, [&](TSchemeManager& s) { s.ApplyFilter(0, FilterIndex("T_Invert")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load("p.mvl"));
    {
      // Shared: taken out with the history's bookkeeping, it counts one image.
      auto taken = other.TakeNodes({0});
      ASSERT_EQ(taken.size(), 1u);
      EXPECT_EQ(taken[0].PixelBytes(), std::uint64_t{w} * h * sizeof(MvPixel));
      other.PutNodes(taken);
    }
    EXPECT_EQ(column(other, other.PeekPixels(0), 0, false), original);
    working = &other;
    c.step(other);
    working = &scheme;
    // The image the step did not write still holds the loaded pixels; the one
    // it wrote does not.
    const PixelColumns untouched = c.writesBase ? other.PeekPixels(0) : other.GetBasePixels(0);
    EXPECT_EQ(column(other, untouched, 0, !c.writesBase), original);
    const PixelColumns written = c.writesBase ? other.GetBasePixels(0) : other.PeekPixels(0);
    const int widthAfter = c.writesBase ? other.GetBaseWidth(0) : other.GetWidth(0);
    EXPECT_TRUE(widthAfter != static_cast<int>(w) || column(other, written, 0, c.writesBase) != original);
    // ... and the other one kept its shape.
    EXPECT_EQ(c.writesBase ? other.GetWidth(0) : other.GetBaseWidth(0), static_cast<int>(w));
  }
  // A restore gives Current the base pixels back; a save writes the base.
  ASSERT_TRUE(Load("p.mvl"));
  working = &other;
  other.ApplyFilter(0, FilterIndex("T_Invert"));
  other.RestoreImage(0);
  working = &scheme;
  EXPECT_EQ(column(other, other.PeekPixels(0), 0, false), original);
  EXPECT_EQ(Save(other, "again.mvl"), ReadBytes(Path("p.mvl")));
}

TEST_F(ProjectTest, ReaderReportsEachStepInOrder) {
  AddNode(scheme, 1, 2, 0, 0, 1);
  AddNode(scheme, 1, 2, 0, 0, 2);
  scheme.AddBlendedImage(0, 1, 50, false);
  Save(scheme);
  log.clear();

  ASSERT_TRUE(Load("p.mvl"));
  EXPECT_THAT(log, ElementsAre("min 0", "max 100", "show",                                         //
                               "pos 0", "status 'Загрузка данных изображения (1 из 2)' after 0",  //
                               "pos 0", "pos 50",                                                  // one per row
                               "pos 0", "status 'Загрузка данных изображения (2 из 2)' after 1",  //
                               "pos 0", "pos 50",                                                  //
                               "status 'Формирование сгенерированных изображений (1 из 1)' after 2",
                               "min 0", "max 1", "pos 0", "show", "pos 0", "pos 0", "hide",  // the blend's own
                               "hide", "status '' after 4"));
  EXPECT_EQ(prompts.processed, 5);
}

TEST_F(ProjectTest, RecordWithoutChannelSupportIsDroppedWithoutLookup) {
  AddNode(scheme, 2, 2, 0, 0, 1);
  scheme.ApplyFilter(0, FilterIndex("T_Plain"));
  ASSERT_EQ(plain->calls, (std::vector<std::pair<int, int>>{{0, 0}}));
  Save(scheme);

  TestRegistry bare;  // T_Plain is not installed here: a lookup would fail with a message
  other.PluginManager = &bare;
  ASSERT_TRUE(Load("p.mvl"));
  EXPECT_EQ(other.GetChainLength(0), 0);
  EXPECT_THAT(prompts.messages, IsEmpty());
}

TEST_F(ProjectTest, MissingFilterIsNamedOnceAndEmptiesTheScheme) {
  AddNode(scheme, 2, 2, 0, 0, 1);
  AddNode(scheme, 2, 2, 0, 0, 2);
  AddNode(scheme, 2, 2, 0, 0, 3);
  scheme.AppendFilterEntry(0, {"T_Invert", 7});
  scheme.AppendFilterEntry(1, {"F_\xD1\xE8\xED", 7});  // CP1251 for "F_Син"
  scheme.AppendFilterEntry(2, {"F_Other", 7});
  Save(scheme);

  ASSERT_FALSE(Load("p.mvl"));
  EXPECT_EQ(other.GetImageCount(), 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, "Фильтр 'F_Син', используемый в проекте, не загружен в системе!");
  EXPECT_EQ(prompts.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(prompts.messages[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(prompts.messages[0].owner, nullptr);
}

// An identifier read from a file is only text: markup stays literal (the
// message box shows it as plain text) and a very long one is cut.
TEST_F(ProjectTest, MissingIdentifierIsShownCutToTwoHundredCharacters) {
  AddNode(scheme, 2, 2, 0, 0, 1);
  const std::string markup = "<h1 style='color:red'>F</h1><img src=\"/dev/zero\">";
  const std::string longId = markup + std::string(1000000, 'x');
  scheme.AppendFilterEntry(0, {longId, 7});
  Save(scheme);
  ASSERT_FALSE(Load("p.mvl"));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, "Фильтр '" + markup + std::string(200 - markup.size(), 'x') +
                                          "…', используемый в проекте, не загружен в системе!");
}

// ---- broken input ---------------------------------------------------------------

TEST_F(ProjectTest, FilesThatAreNoProject) {
  std::filesystem::create_directory(dir / "folder");
  WriteBytes(dir / "image.png", Cat({{0x89}, Raw("PNG\r\n\x1a\n"), U32(13), Raw("IHDR")}));
  WriteBytes(dir / "empty.mvl", {});
  WriteBytes(dir / "magic-only.mvl", Raw("MVL"));
  struct Case {
    const char* name;
    int nodesAfter;  // the scheme held one node before
  } cases[] = {
      {"image.png", 0}, {"empty.mvl", 0}, {"magic-only.mvl", 0},
      {"missing.mvl", 1},  // cannot be opened: untouched
      {"folder", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other.Clear();
    AddNode(other, 2, 2, 0, 0, 1);
    EXPECT_FALSE(Load(c.name));
    EXPECT_EQ(other.GetImageCount(), c.nodesAfter);
  }
  EXPECT_THAT(prompts.messages, IsEmpty());
}

TEST_F(ProjectTest, TruncationAtEveryFieldKeepsWhatWasRebuilt) {
  // Nodes without pixels put every field in the records: a node exists once
  // its header was read whole, with whatever of its chain was read.
  scheme.AddImageAt(nullptr, 0, 0, 1, 2);
  scheme.AddImageAt(nullptr, 0, 0, 3, 4);
  scheme.AppendFilterEntry(0, {"T_Invert", 5});
  scheme.AppendFilterEntry(1, {"T_Invert", 6});
  scheme.AppendFilterEntry(1, {"T_Plain", 7});
  scheme.AddBlendedImage(0, 1, 40, false);
  scheme.AppendFilterEntry(2, {"T_Invert", 3});
  const Bytes full = Save(scheme);
  const std::size_t headerEnds[] = {7 + 24, 7 + 24 + 11 + 24, 7 + 24 + 11 + 24 + 11 + 9 + 4 + 24};
  ASSERT_EQ(full.size(), headerEnds[2] + 11);

  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteBytes(dir / "cut.mvl", Bytes(full.begin(), full.begin() + cut));
    EXPECT_FALSE(Load("cut.mvl"));
    // A PlainCount whose records cannot fit in what is left fails at once.
    int expected = 0;
    if (cut >= 7 + 2 * 24)
      for (std::size_t end : headerEnds) expected += cut >= end;
    EXPECT_EQ(other.GetImageCount(), expected);
  }

  // With pixels: a plain node whose block is cut is not rebuilt.
  scheme.Clear();
  AddNode(scheme, 3, 2, 0, 0, 1);
  AddNode(scheme, 2, 2, 0, 0, 2);
  const Bytes pix = Save(scheme);
  const std::size_t firstBlockEnd = U32At(pix, 7 + 20) + 24;
  for (std::size_t cut = U32At(pix, 7 + 20) - 1; cut < pix.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteBytes(dir / "cut.mvl", Bytes(pix.begin(), pix.begin() + cut));
    EXPECT_FALSE(Load("cut.mvl"));
    EXPECT_EQ(other.GetImageCount(), cut >= firstBlockEnd ? 1 : 0);
  }
  EXPECT_THAT(prompts.messages, IsEmpty());
}

TEST_F(ProjectTest, CorruptedFieldsAreRefused) {
  // "MVL" 2 [A 3x2, chain T_Invert] [B 2x2] 1 [G of A and B] pixels
  AddNode(scheme, 3, 2, 0, 0, 1);
  scheme.AppendFilterEntry(0, {"T_Invert", 7});
  AddNode(scheme, 2, 2, 0, 0, 2);
  scheme.AddBlendedImage(0, 1, 50, false);
  const Bytes good = Save(scheme);
  const std::size_t a = 7, b = a + 24 + 11, g = b + 24 + 4;
  ASSERT_EQ(U32At(good, g - 4), 1u);
  ASSERT_EQ(good.size(), g + 24 + 4 * (6 + 4));

  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint32_t>> patches;  // offset, new value
    int nodesAfter;
  } cases[] = {
      {"PlainCount beyond the file", {{3, 0xFFFFFFFF}}, 0},
      {"width beyond the file", {{a, 0xFFFFFFFF}}, 0},
      {"width x height overflows 32 bits", {{a, 0x10000}, {a + 4, 0x10000}}, 0},
      {"height beyond the file", {{a + 4, 0x40000000}}, 0},
      {"pixels end past the file", {{a + 20, static_cast<std::uint32_t>(good.size()) - 23}}, 0},
      {"PixelOffset far out", {{a + 20, 0xFFFFFFF0}}, 0},
      {"FilterCount beyond the file", {{a + 16, 0xFFFFFFFF}}, 1},
      {"GeneratedCount beyond the file", {{g - 4, 0xFFFFFFFF}}, 2},
      {"ratio above 100", {{g, 101}}, 2},
      {"source is the node itself", {{g + 16, 2}}, 2},
      {"source far out", {{g + 20, 0xFFFFFFFF}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    for (auto [at, value] : c.patches) PutU32At(bad, at, value);
    WriteBytes(dir / "bad.mvl", bad);
    EXPECT_FALSE(Load("bad.mvl"));
    EXPECT_EQ(other.GetImageCount(), c.nodesAfter);
  }
  EXPECT_THAT(prompts.messages, IsEmpty());

  // Two records sharing one block would let a small file claim images it
  // cannot hold: the blocks together must fit the file.
  const Bytes shared = Cat({Raw("MVL"), U32(2), U32(4), U32(4), U32(0), U32(0), U32(0), U32(59), U32(4), U32(4),
                            U32(0), U32(0), U32(0), U32(59), U32(0), Bytes(64, 0)});
  WriteBytes(dir / "shared.mvl", shared);
  EXPECT_FALSE(Load("shared.mvl"));
  EXPECT_EQ(other.GetImageCount(), 1);
}

// ---- what a project costs ----------------------------------------------------------

// Projects whose rebuilding has no sensible bound are refused before anything
// is rebuilt, with a message naming the file; the board stays as it was.
TEST_F(ProjectTest, ProjectsBeyondTheBoundsAreRefusedWithAMessage) {
  auto chainOf = [](std::size_t n) {
    Bytes chain;
    const Bytes entry = Cat({Raw("T_Invert"), Bytes{0, 1, 7}});
    for (std::size_t i = 0; i < n; ++i) chain.insert(chain.end(), entry.begin(), entry.end());
    return chain;
  };
  auto plainNode = [&](std::size_t filters) {
    const Bytes chain = chainOf(filters);
    return Cat({Raw("MVL"), U32(1), U32(1), U32(1), U32(0), U32(0), U32(static_cast<std::uint32_t>(filters)),
                U32(static_cast<std::uint32_t>(3 + 4 + 24 + chain.size() + 4)), chain});
  };
  auto blends = [](std::size_t n) {
    Bytes out = U32(static_cast<std::uint32_t>(n));
    const Bytes record = Cat({U32(50), U32(0), U32(0), U32(0), U32(0), U32(0)});
    for (std::size_t k = 0; k < n; ++k) out.insert(out.end(), record.begin(), record.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string says;
  };
  const std::string tooMany = std::to_string(kMaxProjectNodes + 1) + " изображений";
  const Case cases[] = {
      {"a 1000-step chain", Cat({plainNode(1000), blends(0), Bytes(4, 9)}), "цепочка фильтров из 1000 шагов"},
      {"a long chain on a blend", Cat({plainNode(0), U32(1), U32(50), U32(0), U32(0), U32(300), U32(0), U32(0),
                                       chainOf(300), Bytes(4, 9)}),
       "цепочка фильтров из 300 шагов"},
      {"too many nodes", Cat({plainNode(0), blends(kMaxProjectNodes), Bytes(4, 9)}), tooMany},
  };
  AddNode(other, 3, 3, 5, 6, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.messages.clear();
    WriteBytes(dir / "big.mvl", c.file);
    EXPECT_FALSE(Load("big.mvl"));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_THAT(prompts.messages[0].text, ::testing::HasSubstr(c.says));
    EXPECT_THAT(prompts.messages[0].text, ::testing::HasSubstr(Path("big.mvl")));
    EXPECT_EQ(other.GetImageCount(), 1);
    EXPECT_EQ(other.GetLeft(0), 5);
  }
  // The bounds leave room: the same shapes just within them load.
  WriteBytes(dir / "fits.mvl", Cat({plainNode(kMaxProjectChainLength), blends(kMaxProjectNodes - 1), Bytes(4, 9)}));
  EXPECT_TRUE(Load("fits.mvl"));
  EXPECT_EQ(other.GetImageCount(), static_cast<int>(kMaxProjectNodes));
}

// Memory is measured against what the machine can give, not a ratio to the
// file: blends cost memory the file does not hold.
TEST_F(ProjectTest, MemoryNeededIsMeasuredBeforeRebuilding) {
  AddNode(scheme, 64, 32, 0, 0, 1);
  for (int k = 0; k < 10; ++k) scheme.AddBlendedImage(0, k, 50, false);
  Save(scheme);
  const int fd = ::open(Path("p.mvl").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ::fstat(fd, &st);
  const std::uint64_t image = 64 * sizeof(void*) + 64 * 32 * 4;
  const ProjectCost fits = MeasureProject(fd, static_cast<std::uint64_t>(st.st_size), 22 * image);
  EXPECT_EQ(fits.verdict, ProjectCost::Verdict::Fits);
  EXPECT_EQ(fits.memoryBytes, 22 * image);
  const ProjectCost tooLarge = MeasureProject(fd, static_cast<std::uint64_t>(st.st_size), 22 * image - 1);
  ::close(fd);
  EXPECT_EQ(tooLarge.verdict, ProjectCost::Verdict::TooLarge);
  EXPECT_THAT(ProjectRefusalText(tooLarge, "/x/p.mvl"),
              ::testing::StartsWith("Недостаточно памяти для загрузки проекта '/x/p.mvl'"));
  EXPECT_GT(ProjectMemoryBudget(), 0u);
}

// One 1024 x 1024 image and 65 blends of it: 16 times the pixels the file
// holds in generated nodes, and it opens again.
TEST_F(ProjectTest, ProjectWithManyBlendsOfOneImageOpensAgain) {
  AddNode(scheme, 1024, 1024, 0, 0, 3);
  for (int k = 0; k < 65; ++k) scheme.AddBlendedImage(0, k == 0 ? 0 : k, 50, false);
  Save(scheme);
  scheme.Clear();  // the memory goes back before the same board is loaded
  ASSERT_TRUE(Load("p.mvl"));
  EXPECT_EQ(other.GetImageCount(), 66);
  EXPECT_THAT(prompts.messages, IsEmpty());
}

// ---- saving --------------------------------------------------------------------

TEST_F(ProjectTest, SaveReplacesTheTargetWhole) {
  AddNode(scheme, 4, 4, 0, 0, 1);
  WriteBytes(dir / "p.mvl", Raw("old"));
  ::chmod(Path("p.mvl").c_str(), 0640);
  std::filesystem::create_symlink(dir / "p.mvl", dir / "link.mvl");

  const Bytes viaLink = Save(scheme, "link.mvl");
  EXPECT_EQ(ReadBytes(dir / "p.mvl"), viaLink);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mvl"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("p.mvl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Another user's link in a shared sticky folder (as /tmp) does not aim the
// save at the user's files; the user's own link there is followed.
TEST_F(ProjectTest, SaveRefusesALinkPlantedInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
  AddNode(scheme, 2, 2, 0, 0, 1);
  const Bytes key = Raw("ssh-ed25519 AAAA the user's key\n");
  WriteBytes(dir / "authorized_keys", key);
  std::filesystem::create_directory(dir / "shared");
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  std::filesystem::create_symlink(dir / "authorized_keys", dir / "shared" / "board.mvl");
  ASSERT_EQ(::lchown(Path("shared/board.mvl").c_str(), 54321, 54321), 0);

  EXPECT_FALSE(scheme.SaveToFile(Path("shared/board.mvl")));
  EXPECT_EQ(ReadBytes(dir / "authorized_keys"), key);

  ASSERT_EQ(::lchown(Path("shared/board.mvl").c_str(), 0, 0), 0);
  EXPECT_TRUE(scheme.SaveToFile(Path("shared/board.mvl")));
  EXPECT_EQ(ReadBytes(dir / "authorized_keys").size(), 35u + 16);
}

// The longest name the file system accepts (255 bytes) is saved like any other.
TEST_F(ProjectTest, LongestNameIsSaved) {
  AddNode(scheme, 2, 2, 0, 0, 1);
  const std::string name = std::string(251, 'p') + ".mvl";
  ASSERT_TRUE(scheme.SaveToFile(Path(name)));
  ASSERT_TRUE(scheme.SaveToFile(Path(name)));  // and replaced
  EXPECT_EQ(ReadBytes(dir / name).size(), 35u + 16);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ProjectTest, FailedSaveKeepsThePreviousProject) {
  AddNode(scheme, 100, 100, 0, 0, 1);
  const Bytes old = Raw("the previous project");
  WriteBytes(dir / "p.mvl", old);
  std::filesystem::create_directory(dir / "folder");

  EXPECT_FALSE(scheme.SaveToFile(Path("folder")));  // the target is a folder
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_FALSE(scheme.SaveToFile(Path("no-such-folder/p.mvl")));
  EXPECT_FALSE(scheme.SaveToFile(""));

  // A write that fails half-way (the file size limit stands in for a full disk).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved1 = scheme.SaveToFile(Path("p.mvl"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved1);
  EXPECT_EQ(ReadBytes(dir / "p.mvl"), old);

  // Only the old file and the folder remain: no temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // And a save that can succeed still does.
  EXPECT_EQ(Save(scheme).size(), 35u + 4 * 100 * 100);
}

}  // namespace
