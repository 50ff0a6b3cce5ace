// The workbench without a window: the program's session (registry, scheme,
// services table and edit history, Session.h) and the command-line actions
// run on it, each through the session operation the program uses for it.
//
// Lifetime. One Workbench per process. Its session installs it in the
// services context (Host()) and it installs its Prompts as the process's UI
// seam while it lives; its destructor ends the session, which removes every
// plug-in (finalised and deleted) as the main window does when it closes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Console.h"
#include "ExportPlan.h"
#include "MvPlugin.h"
#include "PluginManager.h"
#include "SchemeManager.h"
#include "Session.h"

namespace mv::cli {

class Workbench {
 public:
  explicit Workbench(bool verbose);
  ~Workbench();
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  /// Loads the plug-ins of `folder`, by the registry's own folder scan (which
  /// refuses what others could change). The current directory is the plug-in
  /// folder afterwards. With `mustExist` a missing folder is an error;
  /// otherwise there are simply no plug-ins. Nothing is created. false with
  /// `error` set.
  bool LoadPlugins(const std::filesystem::path& folder, bool mustExist, std::string& error);

  /// Checks and resolves what depends on the loaded plug-ins: the filters
  /// named by --filter and the batch chain, a saving loader for every export
  /// and for the batch format, and the batch folders. Nothing is changed.
  /// false with `error` naming the argument.
  bool Resolve(std::vector<Action>& actions, BatchJob* batch, std::string& error);

  /// Runs one action; `batch` is used by --batch. false when it failed (the
  /// reason is already on standard error).
  bool Run(const Action& action, const BatchJob* batch);

  /// The plug-ins and the scheme as one JSON object (UTF-8), with a final line break.
  std::string InfoJson();
  /// One line per filter: identifier, name, whether it honours a channel mask.
  std::string FilterList();

  // For the batch (Batch.cpp), in this process or a worker.
  /// Loads `input`, runs the job's chain on it and writes `output` (its
  /// folder is created); the scheme is left as it was. "" when it worked,
  /// otherwise why not.
  std::string ProcessFile(const std::filesystem::path& input, const std::filesystem::path& output, const BatchJob& job);
  /// A loader that can load is loaded.
  bool CanReadImages();
  /// The file matches the mask of a loader that can load.
  bool LooksLoadable(const std::filesystem::path& file);
  /// Status text (shown when verbose).
  void Status(const std::string& text) { window_.Status(text); }

  /// --quality, --lossless and --compression, for every export and the batch.
  exporting::OptionChoices Choices;

 private:
  bool RunAction(const Action& action, const BatchJob* batch);
  bool Fail(const Action& action, const std::string& why);
  bool NodeExists(const Action& action, int node, const char* what = "node");

  /// Index of the filter with this identifier, or -1.
  int FindFilterIndex(const std::string& identifier);
  /// "no filter 'X' is loaded (did you mean F_Y?)" with the loaded ones listed.
  std::string UnknownFilter(const std::string& identifier);
  /// The loader that writes files of `file`'s extension (the rule the program
  /// uses for a typed name), or -1.
  int FindSaver(const std::filesystem::path& file);
  /// The options text for an export through `loader`; false with `error` when
  /// the command line's choices do not fit its format.
  bool OptionsFor(int loader, std::string& text, std::string& error);
  /// SaveImage of node `n` through `loader` with the command line's options.
  bool SaveNode(int loader, int n, const std::string& file, std::string& error);
  /// The saving loaders' masks, for messages ("*.png, *.jpg;*.jpeg").
  std::string SaverMasks();
  /// Adds `file` as a new node as the program's add command does. On failure
  /// every node it appended is deleted again and `error` says why.
  /// With `record` the add is a step of the history (a batch's passing nodes are not).
  bool AddImageFile(const std::filesystem::path& file, int& node, std::string& error, bool record = true);
  /// Deletes nodes from the end until `count` are left.
  void TrimTo(int count);

  ConsolePrompts prompts_;
  ConsoleWindow window_;
  Session session_;
  TPluginManager& registry_;  // the session's
  TSchemeManager& scheme_;    // the session's
};

}  // namespace mv::cli
