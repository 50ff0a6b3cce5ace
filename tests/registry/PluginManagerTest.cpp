// The registry over real plug-in libraries: scanning, classifying, refusing
// duplicates, the initialisation pass, queries and removal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <unistd.h>

#include "DynamicLibrary.h"
#include "PluginManager.h"
#include "ProgramFiles.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Every life event the fixtures report ("init:F_Alpha", "delete:F_Alpha", ...).
std::vector<std::string> g_events;
void RecordStatus(std::string text, int) { g_events.push_back(text); }

MvServices MakeServices() {
  MvServices s{};
  s.ShowStatus = &RecordStatus;
  return s;
}

std::vector<std::string> FilterIds(TPluginManager& r) {
  std::vector<std::string> ids;
  for (int i = 0; i < r.GetFilterCount(); ++i) ids.push_back(r.GetFilter(i)->GetIdentifier());
  return ids;
}

std::vector<std::string> LoaderIds(TPluginManager& r) {
  std::vector<std::string> ids;
  for (int i = 0; i < r.GetLoaderCount(); ++i) ids.push_back(r.GetLoader(i)->GetIdentifier());
  return ids;
}

int Count(const std::string& event) { return static_cast<int>(std::count(g_events.begin(), g_events.end(), event)); }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    services = MakeServices();
    registry.Services = &services;
    // Registered libraries stay loaded for the whole run, and the system
    // loader knows a library by its file's inode: keep every test's folder
    // until the process ends, so no later copy can reuse a loaded inode.
    static std::vector<std::unique_ptr<TempDir>> keep;
    keep.push_back(std::make_unique<TempDir>());
    dir = keep.back()->path();
    std::filesystem::create_directory(dir / "Plugins");
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    // Remove what is left, as the main window does when it closes.
    while (registry.GetLoaderCount() > 0) registry.RemoveLoader(0);
    while (registry.GetFilterCount() > 0) registry.RemoveFilter(0);
  }
  void Put(const std::string& fixture, const std::string& as) { CopyFixture(fixture, dir / "Plugins", as); }
  bool Scan() { return registry.LoadPluginsFrom((dir / "Plugins").string()); }

  CurrentDirGuard cwd;
  std::filesystem::path dir;
  MvServices services{};
  TPluginManager registry;
  ScriptedPrompts prompts;
};

struct ScanCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // fixture -> file name in Plugins
  std::vector<std::string> filters;                        // registered, in order
  std::vector<std::string> loaders;
  int duplicateMessages;
};

class ScanTest : public RegistryTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, RegistersWhatTheFolderHolds) {
  const ScanCase& c = GetParam();
  for (auto& [fixture, as] : c.files) Put(fixture, as);
  EXPECT_TRUE(Scan());
  EXPECT_THAT(FilterIds(registry), ElementsAreArray(c.filters));
  EXPECT_THAT(LoaderIds(registry), ElementsAreArray(c.loaders));
  ASSERT_EQ(static_cast<int>(prompts.messages.size()), c.duplicateMessages);
  for (auto& m : prompts.messages) {
    EXPECT_EQ(m.text, "Не удалось загрузить плагин: класс плагина уже был зарегистрирован ранее.");
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_EQ(m.owner, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ScanTest,
    ::testing::Values(
        // The same library under two names: the one met first wins, the second is refused.
        ScanCase{"DuplicateFilter", {{"filter_a", "a.plugin"}, {"filter_a_copy", "b.plugin"}}, {"F_Alpha"}, {}, 1},
        ScanCase{"SameLibraryTwice", {{"filter_b", "one.plugin"}, {"filter_b", "two.plugin"}}, {"F_Beta"}, {}, 1},
        ScanCase{"DuplicateLoader", {{"loader_a", "a.plugin"}, {"loader_a_copy", "b.plugin"}}, {}, {"L_Alpha"}, 1},
        // Kinds are kept apart; identifiers compare case-sensitively.
        ScanCase{"FilterAndLoaderShareId", {{"filter_a", "a.plugin"}, {"loader_as_filter_id", "b.plugin"}},
                 {"F_Alpha"}, {"F_Alpha"}, 0},
        ScanCase{"CaseMatters", {{"filter_a", "a.plugin"}, {"filter_a_low", "b.plugin"}},
                 {"F_Alpha", "f_alpha"}, {}, 0},
        // Silent skips: null entry, neither kind, no export.
        ScanCase{"SilentSkips",
                 {{"null_entry", "a.plugin"}, {"neither", "b.plugin"}, {"no_export", "c.plugin"}, {"filter_b", "d.plugin"}},
                 {"F_Beta"}, {}, 0},
        // Name order decides registration order, whatever the directory lists first.
        ScanCase{"NameOrder", {{"filter_c", "c.plugin"}, {"filter_a", "a.plugin"}, {"filter_b", "b.plugin"}},
                 {"F_Alpha", "F_Beta", "F_Gamma"}, {}, 0},
        // Initialize false at positions 1 and 3 of five: the other three keep their order.
        ScanCase{"InitializeRefusals",
                 {{"filter_a", "1.plugin"}, {"filter_refuse_1", "2.plugin"}, {"filter_b", "3.plugin"},
                  {"filter_refuse_2", "4.plugin"}, {"filter_c", "5.plugin"}, {"loader_refuse", "6.plugin"},
                  {"loader_b", "7.plugin"}},
                 {"F_Alpha", "F_Beta", "F_Gamma"}, {"L_Beta"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, SkipsFilesThatAreNotPluginLibraries) {
  std::ofstream(dir / "Plugins" / "text.plugin") << "not a library";
  std::filesystem::create_directory(dir / "Plugins" / "folder.plugin");
  Put("filter_a", "other.so");  // wrong extension: not even looked at
  EXPECT_TRUE(Scan());
  EXPECT_EQ(registry.GetFilterCount(), 0);
  EXPECT_EQ(registry.GetLoaderCount(), 0);
  EXPECT_THAT(prompts.messages, IsEmpty());
  EXPECT_EQ(registry.LoadPlugin("folder.plugin"), nullptr);
  EXPECT_EQ(registry.LoadPlugin("missing.plugin"), nullptr);
}

TEST_F(RegistryTest, EmptyFolderGivesFalse) { EXPECT_FALSE(Scan()); }

TEST_F(RegistryTest, MissingFolderIsNotCreated) {
  std::filesystem::remove(dir / "Plugins");
  EXPECT_FALSE(Scan());
  EXPECT_FALSE(std::filesystem::exists(dir / "Plugins"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  EXPECT_THAT(prompts.messages, IsEmpty());
}

TEST_F(RegistryTest, FileWhereTheFolderShouldBeGivesFalse) {
  std::filesystem::remove(dir / "Plugins");
  std::ofstream(dir / "Plugins") << "a file where the folder should be";
  EXPECT_FALSE(Scan());
  EXPECT_EQ(registry.GetFilterCount(), 0);
}

TEST_F(RegistryTest, ScanLeavesPluginFolderCurrentForRelativeNames) {
  Put("filter_a", "a.plugin");
  ASSERT_TRUE(Scan());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "Plugins"));
  std::ofstream("relative.txt") << "x";
  EXPECT_TRUE(std::filesystem::exists(dir / "Plugins" / "relative.txt"));
}

// The program's own scan never looks at the current directory: a plug-in
// planted in "Plugins" there is not loaded (this test program has no plug-in
// folder of its own), and nothing is created anywhere.
TEST_F(RegistryTest, PluginPlantedInTheCurrentFolderIsNotLoaded) {
  Put("filter_a", "planted.plugin");
  std::string error;
  const std::string program = ProgramFolder(error);
  ASSERT_FALSE(program.empty()) << error;
  ASSERT_FALSE(std::filesystem::exists(program + "/Plugins")) << "the test program must have no plug-in folder";
  EXPECT_FALSE(registry.LoadPlugins());
  EXPECT_EQ(registry.GetFilterCount(), 0);
  EXPECT_EQ(Count("init:F_Alpha"), 0);
  EXPECT_FALSE(std::filesystem::exists(program + "/Plugins"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  // Entered from the plug-in folder itself, the rule still does not take it.
  std::filesystem::current_path(dir / "Plugins");
  EXPECT_FALSE(registry.LoadPlugins());
  EXPECT_EQ(registry.GetFilterCount(), 0);
}

struct TrustCase {
  const char* name;
  std::filesystem::perms folderPerms;  // of Plugins
  std::filesystem::perms filePerms;    // of b.plugin
  bool foreignFile;                    // b.plugin owned by another user (needs root)
  std::vector<std::string> filters;    // registered
  std::string message;                 // the one refusal expected ("" none), before the path
  std::string named;                   // the path it must name, under the test folder
};

class TrustTest : public RegistryTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, RefusesWhatOthersCouldChangeNamingIt) {
  const TrustCase& c = GetParam();
  if (c.foreignFile && ::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  using std::filesystem::perms;
  Put("filter_a", "a.plugin");
  Put("filter_b", "b.plugin");
  std::filesystem::permissions(dir / "Plugins" / "b.plugin", c.filePerms);
  if (c.foreignFile) {
    ASSERT_EQ(::chown((dir / "Plugins" / "b.plugin").c_str(), 65534, 65534), 0);
  }
  std::filesystem::permissions(dir / "Plugins", c.folderPerms);
  Scan();
  std::filesystem::permissions(dir / "Plugins", perms::owner_all);
  EXPECT_THAT(FilterIds(registry), ElementsAreArray(c.filters));
  if (c.message.empty()) {
    EXPECT_THAT(prompts.messages, IsEmpty());
    return;
  }
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, c.message + (dir / c.named).string());
  EXPECT_EQ(prompts.messages[0].icon, MessageIcon::Warning);
}

using std::filesystem::perms;
constexpr perms kOwnerOnly = perms::owner_all;
constexpr perms kShared = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                          perms::others_exec;

INSTANTIATE_TEST_SUITE_P(
    Registry, TrustTest,
    ::testing::Values(
        TrustCase{"ReadableByAllIsFine", kShared, kShared, false, {"F_Alpha", "F_Beta"}, "", ""},
        TrustCase{"GroupWritableFile", kOwnerOnly, kOwnerOnly | perms::group_write, false, {"F_Alpha"},
                  TPluginManager::kUntrustedPluginMessage, "Plugins/b.plugin"},
        TrustCase{"WorldWritableFile", kShared, kShared | perms::others_write, false, {"F_Alpha"},
                  TPluginManager::kUntrustedPluginMessage, "Plugins/b.plugin"},
        TrustCase{"ForeignFile", kShared, kShared, true, {"F_Alpha"}, TPluginManager::kForeignPluginMessage,
                  "Plugins/b.plugin"},
        TrustCase{"GroupWritableFolder", kOwnerOnly | perms::group_write, kOwnerOnly, false, {},
                  TPluginManager::kUntrustedFolderMessage, "Plugins"},
        TrustCase{"StickyWorldWritableFolder", perms::all | perms::sticky_bit, kOwnerOnly, false, {},
                  TPluginManager::kUntrustedFolderMessage, "Plugins"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link is judged by the file it names, wherever that lies.
TEST_F(RegistryTest, LinkToAFileOthersCanChangeIsRefused) {
  TempDir elsewhere;
  CopyFixture("filter_a", elsewhere.path(), "real.plugin");
  std::filesystem::permissions(elsewhere.path() / "real.plugin", perms::others_write, std::filesystem::perm_options::add);
  std::filesystem::create_symlink(elsewhere.path() / "real.plugin", dir / "Plugins" / "a.plugin");
  Scan();
  EXPECT_EQ(registry.GetFilterCount(), 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_THAT(prompts.messages[0].text, ::testing::HasSubstr("a.plugin"));
}

struct FolderCase {
  const char* name;
  std::vector<std::string> folders;  // made under <root>; the program is <root>/bin
  std::string found;                 // relative to <root>, "" none
};

class PluginFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PluginFolderTest, BesideTheProgramThenInstalled) {
  TempDir root;
  std::filesystem::create_directory(root.path() / "bin");
  for (const auto& f : GetParam().folders) std::filesystem::create_directories(root.path() / f);
  std::ofstream(root.path() / "bin" / "Plugins.txt") << "not the folder";
  std::string error;
  const std::string found = PluginFolderFor((root.path() / "bin").string(), error);
  if (GetParam().found.empty()) {
    EXPECT_EQ(found, "");
    EXPECT_THAT(error, ::testing::HasSubstr((root.path() / "bin/Plugins").string()));
    EXPECT_THAT(error, ::testing::HasSubstr((root.path() / "lib/marvolen/Plugins").string()));
  } else {
    EXPECT_EQ(found, (root.path() / GetParam().found).string());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registry, PluginFolderTest,
    ::testing::Values(FolderCase{"Beside", {"bin/Plugins", "lib/marvolen/Plugins"}, "bin/Plugins"},
                      FolderCase{"Installed", {"lib/marvolen/Plugins", "Plugins"}, "lib/marvolen/Plugins"},
                      FolderCase{"Neither", {"Plugins", "lib/Plugins"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, QueriesCompareIdentifiersByteForByte) {
  EXPECT_EQ(registry.FindFilter("F_Alpha"), nullptr);  // empty registry
  EXPECT_EQ(registry.FindLoader("L_Alpha"), nullptr);
  Put("filter_a", "a.plugin");
  Put("filter_b", "b.plugin");
  Put("loader_a", "c.plugin");
  ASSERT_TRUE(Scan());
  EXPECT_EQ(registry.FindFilter("F_Beta"), registry.GetFilter(1));
  EXPECT_EQ(registry.FindFilter("f_beta"), nullptr);
  EXPECT_EQ(registry.FindFilter("F_Beta "), nullptr);
  EXPECT_EQ(registry.FindFilter("L_Alpha"), nullptr);  // kinds apart
  EXPECT_EQ(registry.FindLoader("L_Alpha"), registry.GetLoader(0));
}

TEST_F(RegistryTest, LoadersOptionsFunctionIsFoundAndHandedTheHostCalls) {
  Put("loader_a", "a.plugin");
  Put("loader_options", "b.plugin");
  const MvLoaderHostCalls calls{[] { return 0; }, nullptr};
  registry.LoaderCalls = &calls;
  ASSERT_TRUE(Scan());
  ASSERT_EQ(registry.GetLoaderCount(), 2);
  EXPECT_FALSE(registry.LoaderTakesOptions(0));
  EXPECT_FALSE(registry.SetLoaderOptions(0, "quality=5")) << "a loader without the function gets no options";
  ASSERT_TRUE(registry.LoaderTakesOptions(1));

  void* lib = mv::DynamicLibrary::Open((dir / "Plugins" / "b.plugin").string());
  ASSERT_NE(lib, nullptr);
  auto seen = reinterpret_cast<const char* (*)()>(mv::DynamicLibrary::Symbol(lib, "FixtureOptionsSeen"));
  auto host = reinterpret_cast<const MvLoaderHostCalls* (*)()>(mv::DynamicLibrary::Symbol(lib, "FixtureHostSeen"));
  ASSERT_TRUE(seen && host);
  EXPECT_STREQ(seen(), "") << "called once at load, with no options";
  EXPECT_EQ(host(), &calls);
  EXPECT_TRUE(registry.SetLoaderOptions(1, "quality=5\nsubsampling=420"));
  EXPECT_STREQ(seen(), "quality=5\nsubsampling=420");
  EXPECT_FALSE(registry.SetLoaderOptions(1, "bad"));
  EXPECT_FALSE(registry.LoaderTakesOptions(2));
  EXPECT_FALSE(registry.LoaderTakesOptions(-1));
  mv::DynamicLibrary::Close(lib);
}

TEST_F(RegistryTest, RemovalShiftsIndicesAndEndsEachObjectOnce) {
  Put("filter_a", "a.plugin");
  Put("filter_b", "b.plugin");
  Put("filter_c", "c.plugin");
  Put("filter_a_copy", "d.plugin");  // refused: deleted at once, never initialised
  Put("loader_a", "e.plugin");
  ASSERT_TRUE(Scan());
  EXPECT_EQ(Count("init:F_Alpha"), 1);
  EXPECT_EQ(Count("delete:F_Alpha"), 1);  // the refused copy
  EXPECT_EQ(Count("finalize:F_Alpha"), 0);

  EXPECT_TRUE(registry.RemoveFilter(0));
  EXPECT_THAT(FilterIds(registry), ElementsAre("F_Beta", "F_Gamma"));
  EXPECT_THAT(g_events, ::testing::IsSupersetOf({"finalize:F_Alpha"}));
  // Finalize comes right before the deletion.
  auto fin = std::find(g_events.begin(), g_events.end(), "finalize:F_Alpha");
  ASSERT_NE(fin + 1, g_events.end());
  EXPECT_EQ(*(fin + 1), "delete:F_Alpha");

  EXPECT_TRUE(registry.RemoveLoader(0));
  EXPECT_EQ(registry.GetLoaderCount(), 0);
  EXPECT_FALSE(registry.RemoveLoader(0));  // nothing there
  while (registry.GetFilterCount() > 0) ASSERT_TRUE(registry.RemoveFilter(0));

  for (const char* id : {"F_Beta", "F_Gamma", "L_Alpha"}) {
    EXPECT_EQ(Count(std::string("init:") + id), 1) << id;
    EXPECT_EQ(Count(std::string("finalize:") + id), 1) << id;
    EXPECT_EQ(Count(std::string("delete:") + id), 1) << id;
  }
  EXPECT_EQ(Count("delete:F_Alpha"), 2);  // the registered one and the refused copy
}

TEST_F(RegistryTest, LoadPluginThrowsOnDuplicateAndNeverInitialises) {
  Put("filter_a", "a.plugin");
  Put("filter_a_copy", "b.plugin");
  std::filesystem::current_path(dir / "Plugins");
  MvPlugin* first = registry.LoadPlugin("a.plugin");
  ASSERT_NE(first, nullptr);
  EXPECT_THROW(registry.LoadPlugin("b.plugin"), HostError);
  EXPECT_EQ(registry.GetFilterCount(), 1);
  EXPECT_EQ(Count("init:F_Alpha"), 0);  // only LoadPlugins initialises
}

}  // namespace
