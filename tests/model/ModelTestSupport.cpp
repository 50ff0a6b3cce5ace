/*
 * Shared helpers for the model tests. Picture builds a column-major pixel block from a colour
 * function, and CurrentOf, BaseOf and Expected flatten images column by column so that results
 * compare element by element. TestFilters loads the fixture plug-ins once per process into a
 * registry wired to a services table, and a global environment unloads them at the end.
 * SchemeFixture::SetUp calls TestFilters first, then points the host at the fixture's own scheme
 * and window.
 */
#include "ModelTestSupport.h"

#include <memory>
#include <sstream>

namespace mv::test {

Picture::Picture(int width, int height, const std::function<MvPixel(int, int)>& colour)
    : block_(static_cast<std::size_t>(width) * height), columns_(static_cast<std::size_t>(width)) {
  for (int x = 0; x < width; ++x) {
    // Each column is `height` pixels in a row inside block_; for a 2 x 3 picture, column 1 starts
    // at offset 3. The pointers stay valid only while the Picture lives.
    columns_[x] = block_.data() + static_cast<std::size_t>(x) * height;
    for (int y = 0; y < height; ++y) columns_[x][y] = colour(x, y);
  }
}

namespace {
// x is the outer loop, the same order as Expected, so equal images give equal vectors.
std::vector<MvPixel> Read(PixelColumns p, int w, int h) {
  std::vector<MvPixel> out;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) out.push_back(p[x][y]);
  return out;
}
}  // namespace

std::vector<MvPixel> CurrentOf(TSchemeManager& s, int index) {
  return Read(s.GetPixels(index), s.GetWidth(index), s.GetHeight(index));
}

std::vector<MvPixel> BaseOf(TSchemeManager& s, int index) {
  return Read(s.GetBasePixels(index), s.GetBaseWidth(index), s.GetBaseHeight(index));
}

std::vector<MvPixel> Expected(int w, int h, const std::function<MvPixel(int, int)>& colour) {
  std::vector<MvPixel> out;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) out.push_back(colour(x, y));
  return out;
}

int AddFilled(TSchemeManager& s, int w, int h, MvPixel colour) {
  Picture p(w, h, [=](int, int) { return colour; });
  s.AddImage(p.columns(), static_cast<unsigned>(w), static_cast<unsigned>(h));
  // The new node's index is the last one after the add.
  return s.GetImageCount() - 1;
}

void RecordingWindow::Progress(const char* what, int value) {
  std::ostringstream s;
  // The number after "@" is how many messages had been processed when the call came, or 0 when no
  // prompts are attached.
  s << what << " " << value << " @" << (prompts ? prompts->processed : 0);
  events.push_back(s.str());
}

std::vector<std::string> RecordingWindow::StatusesOf(const std::string& word) const {
  std::vector<std::string> out;
  // Keeps statuses that start with `word` and a space, so "Load" matches "Load done" but not
  // "Loaded".
  for (const auto& s : statuses)
    if (s.compare(0, word.size() + 1, word + " ") == 0) out.push_back(s);
  return out;
}

namespace {

MvServices g_table{};

// Removes the test filters at the end of the run, as the main window does.
class FilterEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override {
    // Nothing was loaded if no test asked for the filters.
    if (!registry) return;
    while (registry->GetFilterCount() > 0) registry->RemoveFilter(0);
    while (registry->GetLoaderCount() > 0) registry->RemoveLoader(0);
  }
  std::unique_ptr<TPluginManager> registry;
  std::unique_ptr<TempDir> folder;  // kept for the whole process
};

FilterEnvironment* const g_environment =
    static_cast<FilterEnvironment*>(::testing::AddGlobalTestEnvironment(new FilterEnvironment));

}  // namespace

TPluginManager& TestFilters() {
  // Loading happens once; later calls only point Host().Registry back at the shared registry.
  if (!g_environment->registry) {
    InitServices(&g_table);
    g_environment->folder = std::make_unique<TempDir>();
    const auto plugins = g_environment->folder->path() / "Plugins";
    std::filesystem::create_directory(plugins);
    for (const char* name : {"pixel_invert", "pixel_shrink", "pixel_throw", "pixel_apply", "pixel_recurse",
                             "pixel_scramble"})
      CopyFixture(name, plugins, std::string(name) + ".plugin");
    g_environment->registry = std::make_unique<TPluginManager>();
    g_environment->registry->Services = &g_table;
    CurrentDirGuard cwd;
    // The relative "Plugins" path is resolved against the temporary folder.
    std::filesystem::current_path(g_environment->folder->path());
    g_environment->registry->LoadPluginsFrom("Plugins");
  }
  Host().Registry = g_environment->registry.get();
  return *g_environment->registry;
}

int FilterIndex(const std::string& id) {
  TPluginManager& r = TestFilters();
  for (int i = 0; i < r.GetFilterCount(); ++i)
    if (r.GetFilter(i)->GetIdentifier() == id) return i;
  // Marks the test as failed but lets it go on with -1.
  ADD_FAILURE() << "test filter " << id << " is not loaded";
  return -1;
}

void SchemeFixture::SetUp() {
  TPluginManager& registry = TestFilters();
  services = registry.Services;
  window.prompts = &prompts;
  Host().Scheme = &scheme;
  Host().Window = &window;
  scheme.PluginManager = &registry;
  scheme.OnStatusText = [this](const std::string& t) { statusTexts.push_back(t); };
}

void SchemeFixture::TearDown() {
  // The scheme and window are fixture members that are destroyed after the test, so the host must
  // not keep pointing at them.
  Host().Scheme = nullptr;
  Host().Window = nullptr;
}

}  // namespace mv::test
