/*
 * Loads each loader plug-in library once, on first use, and keeps the loaders it finds keyed by
 * identifier, along with each library's optional options entry. Loader, SetOptions, LoadFile and
 * SaveNode all reach the loaders through AllLoaders, so the libraries open the first time any of
 * them runs. LoadFile and SaveNode each build a fresh StandInHost for the call, because the
 * services table given to plug-ins forwards to whichever host is alive. The remaining helpers
 * build test nodes, read and write raw bytes and compare pixels for gtest assertions.
 */
#include "LoaderTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "DynamicLibrary.h"
#include "TestSupport.h"

namespace mv::test {

namespace {

// The loader objects, finalised and deleted at exit as the host does when it
// closes; their libraries stay loaded until the process ends.
struct Loaded {
  std::map<std::string, MvLoader*> byId;
  std::map<std::string, MvSetOptionsFn> setOptions;
  // Runs at static destruction, calling Finalize on each held loader before deleting it.
  ~Loaded() {
    for (auto& [id, loader] : byId) {
      loader->Finalize();
      delete loader;
    }
  }
};

Loaded& AllLoaders() {
  static Loaded found;
  // The lambda runs only on the first call; a library that fails to open or yields no initialised
  // loader adds a test failure and is skipped, so the maps hold only loaders that came up.
  static const bool filled = [] {
    for (const char* file : {"images", "png", "jpeg", "bmp", "tiff", "webp"}) {
      const std::string path = (BinDir() / "Plugins" / (std::string(file) + ".plugin")).string();
      DynamicLibrary::Handle lib = DynamicLibrary::Open(path);
      if (!lib) {
        ADD_FAILURE() << "cannot load " << path << ": " << DynamicLibrary::LastError();
        continue;
      }
      auto entry = reinterpret_cast<MvPluginEntryFn>(DynamicLibrary::Symbol(lib, "PluginEntry"));
      // Every plug-in receives the same process-wide services table; a missing entry symbol yields
      // no plug-in.
      MvPlugin* plugin = entry ? entry(StandInHost::Services()) : nullptr;
      // A plug-in that is not an MvLoader casts to null and is reported like a failed Initialize.
      auto* loader = dynamic_cast<MvLoader*>(plugin);
      if (!loader || !loader->Initialize()) {
        ADD_FAILURE() << path << " holds no loader";
        continue;
      }
      found.byId[loader->GetIdentifier()] = loader;
      // Null when the library exports no PluginSetOptions; SetOptions reports that case.
      found.setOptions[loader->GetIdentifier()] =
          reinterpret_cast<MvSetOptionsFn>(DynamicLibrary::Symbol(lib, "PluginSetOptions"));
    }
    return true;
  }();
  (void)filled;
  return found;
}

}  // namespace

const MvLoaderHostCalls* TestHostCalls::Table() {
  static const MvLoaderHostCalls table{[] { return TestHostCalls::cancel ? 1 : 0; },
                                       [](const char* text) { TestHostCalls::losses.emplace_back(text); }};
  return &table;
}

bool SetOptions(const std::string& identifier, const std::string& options, const MvLoaderHostCalls* host) {
  // Called first so an unknown identifier aborts here, before the map lookup below.
  Loader(identifier);
  MvSetOptionsFn fn = AllLoaders().setOptions[identifier];
  if (!fn) {
    ADD_FAILURE() << identifier << " has no PluginSetOptions";
    return false;
  }
  return fn(options.c_str(), host);
}

MvLoader& Loader(const std::string& identifier) {
  Loaded& loaded = AllLoaders();
  auto it = loaded.byId.find(identifier);
  if (it == loaded.byId.end()) {
    ADD_FAILURE() << "no loader " << identifier;
    std::abort();
  }
  return *it->second;
}

Node MakeNode(int width, int height, const std::function<MvPixel(int, int)>& f) {
  Node n;
  // Resize lays out the block and the column pointers before any pixel is written.
  n.Resize(width, height);
  // Columns are the outer loop and rows the inner one, so a stateful f such as NoiseNode's sees
  // pixels in column-major order.
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) n.At(x, y) = f(x, y);
  return n;
}

Node NoiseNode(int width, int height, std::uint32_t seed) {
  // Forcing the low bit keeps the xorshift state nonzero; a zero state would stay zero and give an
  // all-black node.
  std::uint32_t s = seed | 1;
  return MakeNode(width, height, [&s](int, int) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  });
}

std::optional<Node> LoadFile(const std::string& path, const std::string& loaderId,
                             std::vector<StandInHost::Status>* statuses) {
  MvLoader& loader = Loader(loaderId);
  // The host must outlive LoadImage, because the services table forwards to the host alive at the
  // time.
  StandInHost host;
  int index = host.AddNode();
  std::optional<Node> result;
  // LoadImage runs only when CanLoadFile accepts; result stays empty if either refuses.
  if (loader.CanLoadFile(path) && loader.LoadImage(&index, path)) result = host.nodes[index];
  // Statuses are copied whether or not the load succeeded.
  if (statuses) *statuses = host.statuses;
  return result;
}

bool SaveNode(const std::string& loaderId, const Node& node, const std::string& path, const std::string& options) {
  if (!options.empty() && !SetOptions(loaderId, options, TestHostCalls::Table())) return false;
  StandInHost host;
  host.nodes.push_back(node);
  Node& stored = host.nodes.back();
  stored.Resize(node.width, node.height);  // rebuild the column pointers over the copy
  // The node pushed above is the host's only one, so its index is 0.
  int index = 0;
  return Loader(loaderId).SaveImage(&index, path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

::testing::AssertionResult Compare(const Node& expected, const Node& actual, int tolerance) {
  if (expected.width != actual.width || expected.height != actual.height)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  for (int x = 0; x < expected.width; ++x)
    for (int y = 0; y < expected.height; ++y) {
      // Only the low 24 bits of expected count; actual must have bits 24-31 clear, or the pixel
      // fails.
      const MvPixel e = expected.At(x, y) & 0xFFFFFFu, a = actual.At(x, y);
      bool same = (a >> 24) == 0;
      for (int shift = 0; shift < 24 && same; shift += 8)
        same = std::abs(int((e >> shift) & 0xFF) - int((a >> shift) & 0xFF)) <= tolerance;
      if (!same) {
        std::ostringstream m;
        m << "pixel (" << x << ", " << y << ") is 0x" << std::hex << a << ", expected 0x" << e;
        return ::testing::AssertionFailure() << m.str();
      }
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult SamePixels(const Node& expected, const Node& actual) {
  return Compare(expected, actual, 0);
}

::testing::AssertionResult NearPixels(const Node& expected, const Node& actual, int tolerance) {
  return Compare(expected, actual, tolerance);
}

}  // namespace mv::test
