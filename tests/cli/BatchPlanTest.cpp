// The batch's plan without plug-ins: inputs from folders, globs and lists,
// output names, shards, the manifest's lines, and the filter-name suggestion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "BatchManifest.h"
#include "BatchPlan.h"
#include "Suggest.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace mv::cli;
using mv::test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Creates any missing parent folders, then writes one byte, so the path exists as a non-empty
// regular file.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The relative names in collected order, so a case can compare order as well as membership.
std::vector<std::string> Relatives(const std::vector<BatchInput>& inputs) {
  std::vector<std::string> out;
  for (const auto& in : inputs) out.push_back(in.Relative);
  return out;
}

// The name filter passed to CollectInputs. It compares extensions exactly, so ".txt" files and any
// upper-case ".PNG" are left out when a folder is scanned, while files named directly still get
// in.
bool ImageName(const fs::path& p) { return p.extension() == ".png" || p.extension() == ".jpg"; }

// FNV-1a 64 is fixed by its published test values; shards of different
// versions must never disagree.
TEST(BatchPlan, ShardHashIsFnv1a64) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);

  // Every input lands in exactly one shard, and the shards share the work out.
  std::map<int, int> counts;
  // With 300 names and 3 shards, each name must belong to exactly one shard, and counts[k] tallies
  // each shard's share.
  for (int i = 0; i < 300; ++i) {
    BatchInput in;
    in.Relative = "photos/img" + std::to_string(i) + ".jpg";
    int owners = 0;
    for (int k = 0; k < 3; ++k)
      if (InShard(in, Shard{k, 3})) ++owners, ++counts[k];
    EXPECT_EQ(owners, 1) << in.Relative;
  }
  // An even split gives 100 per shard; more than 60 leaves room for the hash's spread but fails if
  // one shard is nearly starved.
  for (int k = 0; k < 3; ++k) EXPECT_GT(counts[k], 60) << k;
}

// A shard is "k/n" with 0 <= k < n and n >= 1, exactly one slash, digits only on both sides, and a
// count that fits an int, so "3/3", "0/0", "-1/3" and the overflowing count are refused.
TEST(BatchPlan, ParsesShards) {
  struct Case {
    const char* text;
    bool ok;
    int k, n;
  };
  for (const Case& c : {Case{"0/1", true, 0, 1}, Case{"2/3", true, 2, 3}, Case{"3/3", false, 0, 0},
                        Case{"0/0", false, 0, 0}, Case{"-1/3", false, 0, 0}, Case{"1", false, 0, 0},
                        Case{"1/", false, 0, 0}, Case{"a/3", false, 0, 0}, Case{"1/3/4", false, 0, 0},
                        Case{"0/99999999999", false, 0, 0}}) {
    auto s = ParseShard(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (c.ok) {
      // Index and Count are only read when parsing succeeded, because s is empty otherwise.
      EXPECT_EQ(std::make_pair(s->Index, s->Count), std::make_pair(c.k, c.n)) << c.text;
    }
  }
}

TEST(BatchPlan, ExpandsNameTemplates) {
  // Fields in order: absolute path, relative name, folder part of the relative name ("" at the
  // top), and 1-based number.
  BatchInput top{"/in/photo.jpeg", "photo.jpeg", "", 7};
  BatchInput deep{"/in/2024/may/cat.PNG", "2024/may/cat.PNG", "2024/may", 12};
  struct Case {
    const char* pattern;
    const BatchInput& input;
    const char* ext;
    const char* expected;  // "" when refused
  };
  // With an empty ext the input's own extension is kept, case and all. "{dir}_" on the top-level
  // input gives "_photo.tif" because its dir is empty. For "{dir}/../../{name}.{ext}" on deep,
  // "2024/may/../../cat.png" collapses to "cat.png" and stays inside the output folder, while a
  // third ".." leaves it and is refused, as are absolute and "../" patterns.
  const std::vector<Case> cases = {
      {kDefaultNameTemplate, top, "png", "photo.png"},
      {kDefaultNameTemplate, top, "", "photo.jpeg"},
      {kDefaultNameTemplate, deep, "png", "2024/may/cat.png"},
      {kDefaultNameTemplate, deep, "", "2024/may/cat.PNG"},
      {"{name}.{ext}", deep, "jpg", "cat.jpg"},
      {"{n}-{name}.{ext}", top, "bmp", "7-photo.bmp"},
      {"{dir}/small/{name}_{n}.{ext}", deep, "webp", "2024/may/small/cat_12.webp"},
      {"{dir}_{name}.{ext}", top, "tif", "_photo.tif"},
      {"{dir}_{name}.{ext}", deep, "tif", "2024/may_cat.tif"},
      {"../{name}.{ext}", top, "png", ""},
      {"/tmp/{name}.{ext}", top, "png", ""},
      {"{dir}/../../{name}.{ext}", deep, "png", "cat.png"},
      {"{dir}/../../../{name}.{ext}", deep, "png", ""},
      {"{dir}/", top, "png", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    // A refused pattern yields an empty path and a message in error.
    const fs::path got = ExpandName(c.pattern, c.input, c.ext, error);
    EXPECT_EQ(got.generic_string(), c.expected) << c.pattern << " on " << c.input.Relative;
    // error is set exactly in the refused cases and stays empty for every accepted name.
    EXPECT_EQ(error.empty(), std::string(c.expected) != "") << c.pattern << ": " << error;
  }

  // CheckNameTemplate returns "" for a valid template and otherwise a message naming the problem:
  // the unknown placeholder, an unclosed brace, or an empty template.
  EXPECT_EQ(CheckNameTemplate("{n}-{name}.{ext}"), "");
  EXPECT_THAT(CheckNameTemplate("{name}.{extension}"), HasSubstr("{extension}"));
  EXPECT_THAT(CheckNameTemplate("{name"), HasSubstr("not closed"));
  EXPECT_THAT(CheckNameTemplate(""), HasSubstr("empty"));
}

class CollectTest : public ::testing::Test {
 protected:
  // Builds photos/ with images at two depths, a non-image, and an out/ folder that Collect passes
  // as the output folder.
  void SetUp() override {
    for (const char* f : {"b.png", "a.jpg", "notes.txt", "sub/c.png", "sub/deeper/d.jpg", "out/old.png"})
      Touch(dir_.path() / "photos" / f);
  }
  // With errorOut null the collection must succeed. Otherwise its error goes back to the caller
  // unchecked. A failed collection returns no inputs, so a partial list is never compared.
  std::vector<BatchInput> Collect(InputSources sources, std::string* errorOut = nullptr) {
    std::vector<BatchInput> inputs;
    std::string error;
    // Relative sources resolve against dir_, folder and glob scans use ImageName, and photos/out
    // is the output folder.
    const bool ok = CollectInputs(sources, dir_.path(), ImageName, dir_.path() / "photos/out", inputs, error);
    if (errorOut) *errorOut = error;
    else EXPECT_TRUE(ok) << error;
    if (!ok) inputs.clear();
    return inputs;
  }
  TempDir dir_;
};

TEST_F(CollectTest, TakesFoldersGlobsFilesAndLists) {
  struct Case {
    const char* what;
    InputSources sources;
    std::vector<std::string> relatives;
  };
  // The list mixes a comment line, a blank line, an absolute path and a CRLF ending. In the "list"
  // case the absolute entry keeps its absolute text as its relative name, and notes.txt is taken
  // because a listed file is not filtered by name.
  std::ofstream(dir_.path() / "list.txt") << "# chosen by hand\nphotos/sub/c.png\n\n" << (dir_.path() / "photos/b.png").string()
                                          << "\r\nphotos/notes.txt\n";
  const std::string absB = (dir_.path() / "photos/b.png").string();
  // A scanned folder gives names relative to that folder, sorted; a glob or list gives them
  // relative to the base. "glob over folders" picks up photos/out/old.png, so only folder scans
  // skip the output folder. In "folder then list" the list's b.png is dropped as the same file the
  // folder already gave.
  const std::vector<Case> cases = {
      {"folder", {{"photos"}, "", false}, {"a.jpg", "b.png"}},
      // The output folder inside the input is not taken as input.
      {"recursive", {{"photos"}, "", true}, {"a.jpg", "b.png", "sub/c.png", "sub/deeper/d.jpg"}},
      {"glob", {{"photos/*.png"}, "", false}, {"photos/b.png"}},
      {"glob over folders", {{"photos/*/*"}, "", false}, {"photos/out/old.png", "photos/sub/c.png"}},
      // A named file is taken whatever its name; the same file twice once.
      {"files", {{"photos/notes.txt", "photos/b.png", "./photos/b.png"}, "", false}, {"photos/notes.txt", "photos/b.png"}},
      {"list", {{}, "list.txt", false}, {"photos/sub/c.png", absB, "photos/notes.txt"}},
      {"folder then list", {{"photos"}, "list.txt", false}, {"a.jpg", "b.png", "photos/sub/c.png", "photos/notes.txt"}},
  };
  for (const auto& c : cases) {
    const auto inputs = Collect(c.sources);
    EXPECT_EQ(Relatives(inputs), c.relatives) << c.what;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // Number counts from 1 in the order inputs were collected, after duplicates are dropped.
      EXPECT_EQ(inputs[i].Number, static_cast<int>(i) + 1) << c.what;
      EXPECT_TRUE(inputs[i].Path.is_absolute()) << c.what;
      EXPECT_TRUE(fs::exists(inputs[i].Path)) << c.what << ": " << inputs[i].Path;
    }
  }
  // For a recursive scan, Dir is the input's folder below the scanned one, with "" for files at
  // its top.
  const auto deep = Collect({{"photos"}, "", true});
  ASSERT_EQ(deep.size(), 4u);
  EXPECT_EQ(deep[3].Dir, "sub/deeper");
  EXPECT_EQ(deep[0].Dir, "");
}

// Each error names the option and its argument (or the list line), then the system's reason text.
TEST_F(CollectTest, NamesTheItemAndTheSystemsReason) {
  struct Case {
    InputSources sources;
    std::vector<std::string> said;
  };
  std::ofstream(dir_.path() / "list.txt") << "photos/b.png\nphotos/gone.png\n";
  const std::vector<Case> cases = {
      {{{"nowhere"}, "", false}, {"--batch nowhere", "No such file or directory"}},
      {{{"photos/*.gif"}, "", false}, {"--batch photos/*.gif", "no file matches"}},
      {{{}, "missing-list.txt", false}, {"--from-list missing-list.txt", "No such file or directory"}},
      {{{}, "list.txt", false}, {"line 2", "photos/gone.png", "No such file or directory"}},
  };
  for (const auto& c : cases) {
    std::string error;
    Collect(c.sources, &error);
    for (const auto& s : c.said) EXPECT_THAT(error, HasSubstr(s));
  }
}

TEST(BatchManifest, LinesReadBackAndCutLinesAreIgnored) {
  // The entry holds a quote, a backslash, a tab, a control byte, Cyrillic text and a newline, so
  // every escape path of ManifestLine is tried. The line it makes must parse back field for field
  // and contain no raw newline.
  const ManifestEntry odd{"/in/\"quoted\"\\ \t\x01 фото.jpg", "/out/x.png", "failed", "Ошибка\nвторая строка", 1234};
  ManifestEntry back;
  ASSERT_TRUE(ParseManifestLine(ManifestLine(odd), back)) << ManifestLine(odd);
  EXPECT_EQ(back.Input, odd.Input);
  EXPECT_EQ(back.Output, odd.Output);
  EXPECT_EQ(back.Status, odd.Status);
  EXPECT_EQ(back.Error, odd.Error);
  EXPECT_EQ(back.Milliseconds, odd.Milliseconds);
  EXPECT_EQ(ManifestLine(odd).find('\n'), std::string::npos);

  // Every strict prefix of a valid line, down to the empty string, must be refused, so a line cut
  // short by a stopped run never parses as an entry.
  const std::string line = ManifestLine({"/in/a.jpg", "/out/a.png", "ok", "", 5});
  for (std::size_t cut = 0; cut < line.size(); ++cut)
    EXPECT_FALSE(ParseManifestLine(line.substr(0, cut), back)) << line.substr(0, cut);

  // A run stopped mid-line, then a resumed run appending: the old lines
  // still count, the cut one does not, the new one starts a line of its own.
  TempDir dir;
  const fs::path path = dir.path() / "m.jsonl";
  // Two whole lines for /a, then the first 20 characters of another line with no newline, as a
  // killed run would leave them.
  std::ofstream(path, std::ios::binary) << ManifestLine({"/a", "/o/a", "failed", "x", 1}) << "\n"
                                        << ManifestLine({"/a", "/o/a", "ok", "", 2}) << "\n"
                                        << line.substr(0, 20);
  {
    // The braces end the writer's life before the file is read back.
    ManifestWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, /*append=*/true, error)) << error;
    ASSERT_TRUE(w.Write({"/b", "/o/b", "ok", "", 3}));
  }
  std::map<std::string, ManifestEntry> entries;
  std::string error;
  // ReadManifest keys entries by input: /a's later "ok" line replaces its "failed" one, and the
  // cut fragment adds nothing.
  ASSERT_TRUE(ReadManifest(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["/a"].Status, "ok");  // the last line for an input holds
  EXPECT_EQ(entries["/b"].Milliseconds, 3);

  // Opening without append truncates, so only the /c line remains.
  ManifestWriter fresh;
  ASSERT_TRUE(fresh.Open(path, /*append=*/false, error));
  ASSERT_TRUE(fresh.Write({"/c", "/o/c", "skipped", "the output exists", 0}));
  entries.clear();
  ASSERT_TRUE(ReadManifest(path, entries, error));
  EXPECT_EQ(entries.size(), 1u);
}

// Matching ignores case and tolerates small typos or a missing "F_" prefix. A name with no id near
// enough ("F_Nope", "Sepia") gives "".
TEST(Suggest, FindsTheClosestNameIgnoringCase) {
  const std::vector<std::string> ids = {"F_Blur", "F_BlackAndWhite", "F_Negative", "F_Sharpen", "F_Shatter"};
  struct Case {
    const char* typed;
    const char* expected;
  };
  for (const Case& c : {Case{"f_blur", "F_Blur"}, Case{"F_Blurr", "F_Blur"}, Case{"blur", "F_Blur"},
                        Case{"F_Negatve", "F_Negative"}, Case{"NEGATIVE", "F_Negative"}, Case{"F_Shaterr", "F_Shatter"},
                        Case{"F_Nope", ""}, Case{"Sepia", ""}})
    EXPECT_EQ(ClosestName(c.typed, ids), c.expected) << c.typed;
  // Plain edit distance: kitten to sitting takes two substitutions and one insertion, and "" to
  // "abc" takes three insertions.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3);
  EXPECT_EQ(EditDistance("", "abc"), 3);
}

}  // namespace
