// Opening a project through the real main window, shown on Qt's offscreen
// platform with every pending window message processed where the reader
// lets them through, against the same open without a window (what the
// session does for marvolen-cli: read aside, swap in; nothing to process,
// nothing to paint):
//   project.open.cli.4x24mp / project.open.gui.4x24mp        four 24-megapixel nodes
//   project.open.cli.1000nodes / project.open.gui.1000nodes  1 000 small nodes
//                                  spread over a 20 000 x 20 000 board
// The window starts in a fresh folder with an empty "Plugins" folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>

#include "BenchSupport.h"
#include "MainFrm.h"
#include "Prompts.h"
#include "SchemeManager.h"

namespace {

using namespace mv;

/// Answers the open dialog with `path`, swallows messages and lets Qt
/// process pending events as the program's own prompts do.
class BenchPrompts final : public Prompts {
 public:
  MessageResult ShowMessage(const std::string&, MessageIcon, MessageButtons, void*) override {
    return MessageResult::Ok;
  }
  bool OpenFileDialog(FileDialogRequest& request) override {
    request.fileName = path;
    return true;
  }
  bool SaveFileDialog(FileDialogRequest&) override { return false; }
  bool OpenWithDesktop(const std::string&) override { return false; }
  void ProcessMessages() override {
    if (gui) QCoreApplication::processEvents();
  }
  std::string path;
  bool gui = false;
};

struct Projects {
  Projects() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-bench-open-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    std::filesystem::create_directory(folder + "/Plugins");
    large = folder + "/four.mvl";
    many = folder + "/many.mvl";
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    SetPrompts(&prompts);
    window = std::make_unique<TMainForm>();
    window->resize(1280, 1000);
    window->show();
    QCoreApplication::processEvents();
  }
  /// The project file, written the first time it is asked for.
  const std::string& File(bool largeFile) {
    if (largeFile && !largeMade) {
      largeMade = true;
      TSchemeManager scheme;
      bench::ColumnImage image(bench::kWidth24, bench::kHeight24);
      for (int i = 0; i < 4; ++i) {
        image.FillNoise(static_cast<std::uint32_t>(i + 1));
        scheme.AddImageAt(image.columns(), image.width(), image.height(), 200 * i, 0);
      }
      if (!scheme.SaveToFile(large)) std::abort();
    }
    if (!largeFile && !manyMade) {
      manyMade = true;
      TSchemeManager scheme;
      bench::ColumnImage image(32, 32);
      for (int i = 0; i < 1000; ++i) {
        image.FillNoise(static_cast<std::uint32_t>(i + 1));
        scheme.AddImageAt(image.columns(), 32, 32, static_cast<int>((i * 7919LL) % 20000),
                          static_cast<int>((i * 104729LL) % 20000));
      }
      if (!scheme.SaveToFile(many)) std::abort();
    }
    return largeFile ? large : many;
  }
  ~Projects() {
    window.reset();
    SetPrompts(nullptr);
    std::filesystem::current_path(previous);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder, large, many;
  bool largeMade = false, manyMade = false;
  std::filesystem::path previous;
  BenchPrompts prompts;
  std::unique_ptr<TMainForm> window;
};

// Made in main while the application object lives, and gone before it goes.
Projects* g_projects = nullptr;
Projects& Shared() { return *g_projects; }

void OpenCli(benchmark::State& state, bool largeFile) {
  Projects& p = Shared();
  p.prompts.gui = false;
  TSchemeManager scheme;
  const std::string& path = p.File(largeFile);
  const int nodes = largeFile ? 4 : 1000;
  for (auto _ : state) {
    // As the session opens a project for the tool: read aside, swap in,
    // then the previous board's pixels go.
    auto aside = std::make_unique<TSchemeManager>();
    if (!aside->LoadFromFile(path)) state.SkipWithError("load failed");
    scheme.SwapNodes(*aside);
    aside.reset();
    if (scheme.GetImageCount() != nodes) state.SkipWithError("load failed");
  }
}

void OpenGui(benchmark::State& state, bool largeFile) {
  Projects& p = Shared();
  p.prompts.gui = true;
  p.prompts.path = p.File(largeFile);
  const int nodes = largeFile ? 4 : 1000;
  for (auto _ : state) {
    p.window->N2->trigger();  // "Открыть..."
    QCoreApplication::processEvents();
    if (p.window->SchemeManager->GetImageCount() != nodes) state.SkipWithError("open failed");
  }
  state.SetLabel(largeFile ? "vs:project.open.cli.4x24mp" : "vs:project.open.cli.1000nodes");
}

BENCHMARK_CAPTURE(OpenCli, large, true)->Name("project.open.cli.4x24mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(OpenGui, large, true)->Name("project.open.gui.4x24mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(OpenCli, many, false)->Name("project.open.cli.1000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(OpenGui, many, false)->Name("project.open.gui.1000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    Projects projects;
    g_projects = &projects;
    benchmark::RunSpecifiedBenchmarks();
    g_projects = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
