// Opening a project through the real main window, shown on Qt's offscreen
// platform with every pending window message processed where the reader
// lets them through, against the same open without a window (what the
// session does for marvolen-cli: read aside, swap in; nothing to process,
// nothing to paint):
//   project.open.cli.4x24mp / project.open.gui.4x24mp        four 24-megapixel nodes
//   project.open.cli.1000nodes / project.open.gui.1000nodes  1 000 small nodes
//                                  spread over a 20 000 x 20 000 board
//   project.open.cli.10000nodes / project.open.gui.10000nodes  the same, 10 000
// The window starts in a fresh folder with an empty "Plugins" folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    SetPrompts(&prompts);
    window = std::make_unique<TMainForm>();
    window->resize(1280, 1000);
    window->show();
    QCoreApplication::processEvents();
  }
  /// The project of `nodes` nodes (4 large ones, or that many small ones),
  /// written the first time it is asked for.
  const std::string& File(int nodes) {
    std::string& path = files[nodes];
    if (!path.empty()) return path;
    path = folder + "/board" + std::to_string(nodes) + ".mvl";
    TSchemeManager scheme;
    if (nodes == 4) {
      bench::ColumnImage image(bench::kWidth24, bench::kHeight24);
      for (int i = 0; i < 4; ++i) {
        image.FillNoise(static_cast<std::uint32_t>(i + 1));
        scheme.AddImageAt(image.columns(), image.width(), image.height(), 200 * i, 0);
      }
    } else {
      bench::ColumnImage image(32, 32);
      for (int i = 0; i < nodes; ++i) {
        image.FillNoise(static_cast<std::uint32_t>(i + 1));
        scheme.AddImageAt(image.columns(), 32, 32, static_cast<int>((i * 7919LL) % 20000),
                          static_cast<int>((i * 104729LL) % 20000));
      }
    }
    if (!scheme.SaveToFile(path)) std::abort();
    return path;
  }
  ~Projects() {
    window.reset();
    SetPrompts(nullptr);
    std::filesystem::current_path(previous);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::map<int, std::string> files;
  std::filesystem::path previous;
  BenchPrompts prompts;
  std::unique_ptr<TMainForm> window;
};

// Made in main while the application object lives, and gone before it goes.
Projects* g_projects = nullptr;
Projects& Shared() { return *g_projects; }

void OpenCli(benchmark::State& state, int nodes) {
  Projects& p = Shared();
  p.prompts.gui = false;
  TSchemeManager scheme;
  const std::string& path = p.File(nodes);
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

void OpenGui(benchmark::State& state, int nodes) {
  Projects& p = Shared();
  p.prompts.gui = true;
  p.prompts.path = p.File(nodes);
  for (auto _ : state) {
    p.window->N2->trigger();  // "Открыть..."
    QCoreApplication::processEvents();
    if (p.window->SchemeManager->GetImageCount() != nodes) state.SkipWithError("open failed");
  }
  state.SetLabel(nodes == 4 ? "vs:project.open.cli.4x24mp" : "vs:project.open.cli." + std::to_string(nodes) + "nodes");
}

BENCHMARK_CAPTURE(OpenCli, large, 4)->Name("project.open.cli.4x24mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(OpenGui, large, 4)->Name("project.open.gui.4x24mp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(OpenCli, many, 1000)->Name("project.open.cli.1000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(OpenGui, many, 1000)->Name("project.open.gui.1000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
// The same at ten times the nodes: where the cost per node shows past the
// one render and one repaint that any open pays.
BENCHMARK_CAPTURE(OpenCli, more, 10000)->Name("project.open.cli.10000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(OpenGui, more, 10000)->Name("project.open.gui.10000nodes")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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
