// marvolen-cli: the Marvolen workbench without a window, for batch work and
// scripts. It loads the same plug-ins into the same registry and scheme as
// the program and runs the actions of its command line in the order given.
//
// Exit status: 0 when every action succeeded, 1 when one failed (the actions
// after it are not run), 2 for a bad command line (nothing was changed).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AppInfo.h"
#include "Arguments.h"
#include "Batch.h"
#include "Console.h"
#include "ExportPlan.h"
#include "LoaderCalls.h"
#include "ProgramFiles.h"
#include "ReplacingFile.h"
#include "Workbench.h"

namespace fs = std::filesystem;
using namespace mv::cli;

namespace {

constexpr int kActionFailed = 1;
constexpr int kBadCommandLine = 2;
constexpr int kInterrupted = 130;  // as a shell reports a command ended by Ctrl+C

// Ctrl+C asks the running load or export to stop (our loaders then remove the
// file they were writing) and the batch not to start another file. A second
// Ctrl+C ends the process at once.
extern "C" void OnInterrupt(int) { mv::exporting::RequestCancel(); }

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}


}  // namespace

int main(int argc, char** argv) {
  // A file-size limit or a closed pipe makes a write fail, never the tool.
  mv::IgnoreWriteSignals();
  std::error_code ec;
  // Relative paths name files from where the command was started, even
  // though loading the plug-ins moves the current directory.
  const fs::path startDir = fs::current_path(ec);

  CLI::App app{"Marvolen's workbench without a window: runs the plug-ins and the scheme of the program on the "
               "actions given, in the order given.",
               "marvolen-cli"};
  app.set_version_flag("--version", std::string(mv::kApplicationTitle));
  app.get_formatter()->column_width(30);
  app.footer(
      "Actions run in the order given; nodes are numbered from 0 in the order they are added, and deleting a node "
      "renumbers the later ones. Relative paths are taken from the current directory.\n"
      "Exit status: 0 when every action succeeded; 1 when one failed (the actions after it are not run); "
      "2 for a bad command line (nothing was done).\n"
      "\n"
      "Examples:\n"
      "  marvolen-cli --list-filters\n"
      "  marvolen-cli --add photo.jpg --filter 0:F_Negative --mask 0:0:rg --export 0:out.png\n"
      "  marvolen-cli --open board.mvl --export 2:node2.png --info\n"
      "  marvolen-cli --batch photos --recursive --chain F_Negative:r,F_Blur --out processed --format png\n"
      "  marvolen-cli --batch 'scans/*.tif' extra.bmp --chain '' --out jpegs --format jpg --name '{n}-{name}.{ext}'\n"
      "  find photos -name '*.jpg' | marvolen-cli --batch --from-list - --chain F_Sharpen --out sharp --no-overwrite\n"
      "  marvolen-cli --batch photos --chain F_Blur --out out --jobs 4 --manifest run.jsonl --resume\n"
      "  marvolen-cli --batch photos --chain F_Blur --out out --shard 0/3 --manifest m0.jsonl\n"
      "  parallel marvolen-cli --batch photos --chain F_Blur --out out --shard {}/3 ::: 0 1 2");

  std::string pluginsDir;
  bool verbose = false;
  std::vector<Action> actions;
  std::optional<BatchJob> batch;
  BatchCommandLine batchLine;

  app.add_option("--plugins", pluginsDir, "Folder to load plug-ins from (default: Plugins beside the program, else the installed lib/marvolen/Plugins)")
      ->type_name("DIR");
  app.add_flag("-v,--verbose", verbose, "Show the status text on standard error");

  auto action = [&](const char* name, ActionKind kind, const char* type, const char* help) {
    app.add_option_function<std::string>(
           name,
           [&, kind, name](const std::string& value) {
             try {
               actions.push_back(ParseAction(kind, name, value, startDir));
             } catch (const ArgumentError& e) {
               throw CLI::ValidationError(e.what());
             }
           },
           help)
        ->type_name(type)
        ->trigger_on_parse();
  };
  action("--open", ActionKind::Open, "PROJECT", "Open a project file (.mvl)");
  action("--add", ActionKind::Add, "IMAGE", "Add an image as a new node");
  action("--filter", ActionKind::Filter, "NODE:ID", "Apply the filter with identifier ID to node NODE");
  action("--mask", ActionKind::Mask, "NODE:K:MASK", "Set the channels (0..7 or r,g,b letters) of chain entry K");
  action("--remove-filter", ActionKind::RemoveFilter, "NODE:K", "Remove chain entry K; the node is re-run from its image");
  action("--move-filter", ActionKind::MoveFilter, "NODE:K:TO", "Move chain entry K to position TO; the node is re-run");
  action("--blend", ActionKind::Blend, "A:B", "Blend nodes A and B (ratio 50) into a new node");
  action("--ratio", ActionKind::Ratio, "NODE:R", "Set the blend ratio (0..100) of a blended node");
  action("--restore", ActionKind::Restore, "NODE", "Drop the node's filter chain");
  action("--delete", ActionKind::Delete, "NODE", "Delete the node and the nodes blended from it");
  action("--export", ActionKind::Export, "NODE:FILE",
         "Save the node's image; FILE's extension picks the format (see --quality, --lossless, --compression)");
  action("--save", ActionKind::Save, "PROJECT", "Save the scheme as a project file");
  app.add_flag_function(
         "--undo", [&](std::int64_t) { actions.push_back(ParseAction(ActionKind::Undo, "--undo", "", startDir)); },
         "Undo the last change of the scheme (one step)")
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag_function(
         "--redo", [&](std::int64_t) { actions.push_back(ParseAction(ActionKind::Redo, "--redo", "", startDir)); },
         "Redo the last undone change (one step)")
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag_function(
         "--info", [&](std::int64_t) { actions.push_back(ParseAction(ActionKind::Info, "--info", "", startDir)); },
         "Print the plug-ins and the scheme as JSON on standard output")
      ->trigger_on_parse();

  // Message output: --verbose (above) also lets the image libraries' own
  // diagnostics through; --quiet leaves errors alone.
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "Show nothing but errors on standard error")->excludes("--verbose");

  app.add_flag_function(
         "--list-filters",
         [&](std::int64_t) { actions.push_back(ParseAction(ActionKind::ListFilters, "--list-filters", "", startDir)); },
         "Print the loaded filters: identifier, name, whether it honours a channel mask")
      ->trigger_on_parse();
  batchLine.Add(app, actions, startDir);
  mv::exporting::OptionChoices choices;
  int quality = 0;
  std::string compression;
  CLI::Option* qualityOpt =
      app.add_option("--quality", quality, "Export quality 1..100 (JPEG; WebP, which it makes lossy)")
          ->type_name("N");
  CLI::Option* losslessOpt = app.add_flag("--lossless", choices.Lossless, "Export WebP without loss");
  CLI::Option* compressionOpt =
      app.add_option("--compression", compression, "Export compression: fast, normal or best (PNG); none, lzw "
                                                   "or deflate (TIFF)")
          ->type_name("KIND");
  (void)losslessOpt;

  try {
    app.parse(argc, argv);
    batchLine.Finish(batch, argc, argv);
    if (actions.empty()) throw CLI::ValidationError("no action given");
    if (qualityOpt->count()) choices.Quality = quality;
    if (compressionOpt->count()) choices.Compression = compression;
    std::string why;
    if (!mv::exporting::CheckChoices(choices, why)) throw CLI::ValidationError(why);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    PrintError(std::string(e.what()) + " (see --help)");
    return kBadCommandLine;
  }

  SetQuiet(quiet);
  // The image libraries under the loader plug-ins print their own diagnostics
  // (damaged headers and the like) on standard error, where they would break
  // the progress line: only --verbose lets them through. A rule the user set
  // in the environment stays.
  if (!verbose) ::setenv("QT_LOGGING_RULES", "*=false", 0);

  try {
    // A worker of --jobs: the parent has shown the plug-ins' messages already.
    const bool worker = batch && batch->Worker;
    MutedStandardError muted(worker);
    Workbench bench(verbose);
    bench.Choices = choices;
    CatchInterrupt();
    std::string error;
    const bool defaultFolder = pluginsDir.empty();
    // By default the program's own plug-ins, beside it or installed, by the
    // same rule as the program: never the current directory.
    fs::path folder;
    if (defaultFolder) {
      folder = mv::FindPluginFolder(error);
      if (folder.empty()) PrintError(error);
      error.clear();
    } else {
      folder = ResolvePath(pluginsDir, startDir);
    }
    if (!bench.LoadPlugins(folder, !defaultFolder, error)) {
      PrintError("--plugins " + pluginsDir + ": " + error);
      return kBadCommandLine;
    }
    if (!bench.Resolve(actions, batch ? &*batch : nullptr, error)) {
      PrintError(error);
      return kBadCommandLine;
    }
    if (worker) {
      muted.Restore();
      return ServeBatchWorker(bench, *batch);
    }
    for (const auto& a : actions)
      if (!bench.Run(a, batch ? &*batch : nullptr))
        return mv::exporting::CancelRequested() ? kInterrupted : kActionFailed;
    return 0;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kActionFailed;
  }
}
