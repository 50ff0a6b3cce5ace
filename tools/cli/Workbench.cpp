/*
 * Runs command-line actions on one session of plug-ins and a scheme of image nodes. The
 * constructor wires the scheme's callbacks and the loaders' cancel and loss hooks. LoadPlugins
 * fills the registry, and Resolve then turns filter identifiers and export file types into plug-in
 * indices inside the actions and the batch job. Run dispatches each action to a session operation
 * and turns every failure, including exceptions, into a message on standard error. ProcessFile is
 * the batch's per-file path: it appends one node, filters and saves it, then trims the scheme back
 * to its size before the call.
 */
#include "Workbench.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include <fnmatch.h>
#include <unistd.h>

#include "Batch.h"
#include "HostServices.h"
#include "Json.h"
#include "LoaderCalls.h"
#include "MvText.h"
#include "Suggest.h"

namespace mv::cli {

namespace fs = std::filesystem;

namespace {

// The program's own texts for what went wrong.
constexpr const char* kWrongFormat = "Неверный формат файла, изображение не может быть загружено";
// The program's own messages, reported unchanged as the error text for the matching failure.
constexpr const char* kLoadFailed = "Ошибка при загрузке изображения";
constexpr const char* kSaveFailed = "Не удалось сохранить изображение!";
constexpr const char* kProjectLoadFailed = "При загрузке проекта произошла ошибка!";
// Chosen over the save-failed text whenever an export stops because cancellation was requested.
constexpr const char* kInterrupted = "interrupted; the unfinished file was removed";

// The patterns of a file-dialog mask ("*.jpg;*.jpeg"), as UTF-8.
std::vector<std::string> Patterns(const std::string& mask) {
  // Example: "*.jpg; *.jpeg;" gives {"*.jpg", "*.jpeg"}. Surrounding spaces are trimmed, and items
  // that are empty or all spaces are dropped.
  std::vector<std::string> out;
  // Masks arrive in CP1251 and are converted first, so the patterns and the file names compare as
  // UTF-8.
  std::stringstream in(Cp1251ToUtf8(mask));
  std::string item;
  while (std::getline(in, item, ';')) {
    const auto first = item.find_first_not_of(' ');
    const auto last = item.find_last_not_of(' ');
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
  }
  return out;
}

// Only the file name is matched, never its folder, and the match ignores case, so "PHOTO.JPG"
// matches "*.jpg". Any one pattern of the mask is enough.
bool MaskMatches(const std::string& mask, const fs::path& file) {
  const std::string name = file.filename().string();
  for (const auto& pattern : Patterns(mask))
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// Plural(1, "node", "nodes") gives "1 node"; 0 and 2 take the plural form.
std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Why a file could not be written into `file`'s folder, when the system can
// say: the folder is missing, or is no folder. Empty otherwise.
std::string FolderProblem(const fs::path& file) {
  // Checks run in order: the folder's status cannot be read, it is not a directory, or it is not
  // writable. The first problem found is returned with the folder's path.
  std::error_code ec;
  const fs::path folder = file.parent_path();
  const auto st = fs::status(folder, ec);
  if (ec) return folder.string() + ": " + ec.message();
  if (!fs::is_directory(st)) return folder.string() + ": " + std::strerror(ENOTDIR);
  // errno is read right after access fails, before any other call can change it.
  if (::access(folder.c_str(), W_OK) != 0) return folder.string() + ": " + std::strerror(errno);
  return "";
}

}  // namespace

// Members are built in declaration order, so window_ exists before session_ takes its address, and
// the two references bind only after session_ is built.
Workbench::Workbench(bool verbose)
    : window_(verbose),
      session_(&window_),
      registry_(session_.Registry()),
      scheme_(session_.Scheme()) {
  // The console prompts are installed for the whole lifetime of the object; the destructor removes
  // them last.
  SetPrompts(&prompts_);
  // Our loaders stop on Ctrl+C (the flag main's signal handler raises) and
  // report what a loaded file lost, which is printed as a warning.
  registry_.LoaderCalls = exporting::LoaderCalls();
  exporting::SetLossHandler([](const std::string& text) { PrintError("warning: " + text); });
  // Status text from the scheme goes to the console window, like every other status line of the
  // workbench.
  scheme_.OnStatusText = [this](const std::string& text) { window_.Status(text); };
  // The progress of long operations (a blend, reading a project) is not drawn.
  scheme_.OnProgressMin = [](int) {};
  scheme_.OnProgressMax = [](int) {};
  scheme_.OnProgressPosition = [](int) {};
  scheme_.OnProgressVisible = [](bool) {};
}

// The loss handler is cleared before the session closes, and the prompts stay installed until the
// session has closed.
Workbench::~Workbench() {
  exporting::SetLossHandler(nullptr);
  session_.Close();
  SetPrompts(nullptr);
}

// An empty path, a missing path, and a path whose status cannot be read are all handled alike: no
// plug-ins, or an error when mustExist is set.
bool Workbench::LoadPlugins(const fs::path& requested, bool mustExist, std::string& error) {
  std::error_code ec;
  if (requested.empty() || !fs::is_directory(requested, ec)) {
    if (!mustExist) return true;  // no plug-in folder: no plug-ins
    error = "no such folder";
    return false;
  }
  // The registry scans the folder itself, under any name: nothing is linked,
  // created or left behind, even when a plug-in ends the process while it
  // loads. Refused files are named on standard error by the registry.
  registry_.LoadPluginsFrom(requested.string());
  // Success means only that the folder was scanned; a folder with no usable plug-ins still returns
  // true.
  return true;
}

// Identifiers are compared exactly (case matters) in registry order, so the first of two equal
// identifiers wins.
int Workbench::FindFilterIndex(const std::string& identifier) {
  for (int i = 0; i < registry_.GetFilterCount(); ++i)
    if (registry_.GetFilter(i)->GetIdentifier() == identifier) return i;
  return -1;
}

// Both the loaded identifiers and the typed one are converted to UTF-8 before the comparison, so
// the suggestion and the list print as UTF-8.
std::string Workbench::UnknownFilter(const std::string& identifier) {
  std::vector<std::string> ids;
  for (int i = 0; i < registry_.GetFilterCount(); ++i) ids.push_back(Cp1251ToUtf8(registry_.GetFilter(i)->GetIdentifier()));
  const std::string typed = Cp1251ToUtf8(identifier);
  std::string text = "no filter '" + typed + "' is loaded";
  const std::string closest = ClosestName(typed, ids);
  if (!closest.empty()) text += " (did you mean " + closest + "?)";
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
  // With no filters loaded the list reads "none", and no suggestion is possible because
  // ClosestName returns "" for an empty list.
  return text + "; loaded: " + (list.empty() ? "none" : list) + "; see --list-filters";
}

// Only the file name's extension rule decides. The loader index from the export plan is returned,
// or -1 when no saver fits.
int Workbench::FindSaver(const fs::path& file) {
  return exporting::PlanExport(file.filename().string(), -1, exporting::SaversOf(registry_)).Loader;
}

// A loader that is not found among the savers leaves the type as Other. When several savers share
// the loader, the last one's type is used.
bool Workbench::OptionsFor(int loader, std::string& text, std::string& error) {
  exporting::ImageType type = exporting::ImageType::Other;
  for (const exporting::Saver& s : exporting::SaversOf(registry_))
    if (s.Loader == loader) type = exporting::TypeOfSaver(s);
  exporting::ExportOptions options;
  if (!exporting::ApplyChoices(type, Choices, options, error)) return false;
  text = exporting::OptionText(type, options);
  return true;
}

// The options are checked again at save time, and they are handed to the loader only if it takes
// options, before the export starts.
bool Workbench::SaveNode(int loader, int n, const std::string& file, std::string& error) {
  std::string options;
  if (!OptionsFor(loader, options, error)) return false;
  if (registry_.LoaderTakesOptions(loader)) registry_.SetLoaderOptions(loader, options);
  if (session_.ExportNode(n, file, loader)) return true;
  // A cancelled export is reported as interrupted, not as a save failure.
  error = exporting::CancelRequested() ? kInterrupted : kSaveFailed;
  return false;
}

// Only loaders that can save are listed, their masks joined with ", ", or "none" when there are
// none.
std::string Workbench::SaverMasks() {
  std::string out;
  for (int i = 0; i < registry_.GetLoaderCount(); ++i) {
    MvLoader* l = registry_.GetLoader(i);
    if (!l->CanSave()) continue;
    if (!out.empty()) out += ", ";
    out += Cp1251ToUtf8(l->GetFileMask());
  }
  return out.empty() ? "none" : out;
}

// A cheap test by name only: the file is never opened, so a match does not promise that loading
// succeeds.
bool Workbench::LooksLoadable(const fs::path& file) {
  for (int i = 0; i < registry_.GetLoaderCount(); ++i) {
    MvLoader* l = registry_.GetLoader(i);
    if (l->CanLoad() && MaskMatches(l->GetFileMask(), file)) return true;
  }
  return false;
}

bool Workbench::CanReadImages() {
  for (int i = 0; i < registry_.GetLoaderCount(); ++i)
    if (registry_.GetLoader(i)->CanLoad()) return true;
  return false;
}

// Plugin indices are written into the Filter and Export actions and into the batch's chain steps
// and saver. The first failure stops the pass with a message that names the argument.
bool Workbench::Resolve(std::vector<Action>& actions, BatchJob* batch, std::string& error) {
  for (auto& a : actions) {
    if (a.Kind == ActionKind::Filter) {
      a.Plugin = FindFilterIndex(a.Identifier);
      if (a.Plugin < 0) {
        error = a.Label() + ": " + UnknownFilter(a.Identifier);
        return false;
      }
    } else if (a.Kind == ActionKind::Export) {
      a.Plugin = FindSaver(a.Path);
      if (a.Plugin < 0) {
        error = a.Label() + ": no loader can save a file of this type (it can save: " + SaverMasks() + ")";
        return false;
      }
      std::string options, why;
      // The options text is built here only to check the command line's choices; SaveNode builds
      // it again when the export runs.
      if (!OptionsFor(a.Plugin, options, why)) {
        error = a.Label() + ": " + why;
        return false;
      }
    }
  }
  if (!batch) return true;

  for (auto& step : batch->Chain) {
    step.Filter = FindFilterIndex(step.Identifier);
    if (step.Filter < 0) {
      error = "--chain: " + UnknownFilter(step.Identifier);
      return false;
    }
  }
  if (!batch->Format.empty()) {
    // A format such as "png" is tested as "image.png", so the batch uses the same extension rule
    // as an export path.
    batch->Saver = FindSaver("image." + batch->Format);
    if (batch->Saver < 0) {
      error = "--format " + batch->Format + ": no loader can save this format (it can save: " + SaverMasks() + ")";
      return false;
    }
    std::string options, why;
    if (!OptionsFor(batch->Saver, options, why)) {
      error = "--format " + batch->Format + ": " + why;
      return false;
    }
  }
  // A worker is handed its files one by one by the process that planned them.
  return batch->Worker || PlanBatch(*this, *batch, error);
}

bool Workbench::Fail(const Action& action, const std::string& why) {
  PrintError(action.Label() + ": " + why);
  return false;
}

// Valid nodes are 0 to count-1. With 3 nodes, node 3 fails with "node 3 does not exist (the scheme
// has 3 nodes)".
bool Workbench::NodeExists(const Action& action, int node, const char* what) {
  const int count = scheme_.GetImageCount();
  if (node >= 0 && node < count) return true;
  return Fail(action, std::string(what) + " " + std::to_string(node) + " does not exist (the scheme has " +
                          Plural(count, "node", "nodes") + ")");
}

// Deleting from the end keeps the indices of the nodes that stay unchanged; a count at or above
// the current size deletes nothing.
void Workbench::TrimTo(int count) {
  while (scheme_.GetImageCount() > count) scheme_.DeleteImage(scheme_.GetImageCount() - 1);
}

bool Workbench::AddImageFile(const fs::path& file, int& node, std::string& error, bool record) {
  // The program's add, through the first loader that takes the file. A
  // failed add leaves the scheme as it was.
  std::error_code ec;
  // Only an existing but unreadable regular file is caught here. A missing path goes to the
  // session and comes back as NoSuchFile with its own reason.
  if (fs::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) != 0) {
    error = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  // Each result of the session's add maps to one message.
  switch (session_.AddImageFile(file.string(), -1, node, record)) {
    case AddResult::Added: return true;
    case AddResult::NoSuchFile: error = NotAFileReason(file); return false;
    case AddResult::NoLoader: error = "no loader plug-in that reads images is loaded"; return false;
    case AddResult::WrongFormat: error = kWrongFormat; return false;
    case AddResult::LoadFailed: error = kLoadFailed; return false;
    case AddResult::Busy: error = AddResultText(AddResult::Busy); return false;
  }
  // Reached only for a result outside the cases listed above.
  return false;
}

// std::bad_alloc is caught first because it also derives from std::exception; both become the
// action's failure message instead of ending the process.
bool Workbench::Run(const Action& action, const BatchJob* batch) {
  try {
    return RunAction(action, batch);
  } catch (const std::bad_alloc&) {
    return Fail(action, "out of memory");
  } catch (const std::exception& e) {
    return Fail(action, e.what());
  }
}

bool Workbench::RunAction(const Action& a, const BatchJob* batch) {
  std::error_code ec;
  switch (a.Kind) {
    case ActionKind::Open:
      // Existence and read permission are checked before the project is opened, so these cases get
      // a system reason rather than the generic load-failed text.
      if (!fs::is_regular_file(a.Path, ec)) return Fail(a, NotAFileReason(a.Path));
      if (::access(a.Path.c_str(), R_OK) != 0) return Fail(a, std::string("cannot read the file: ") + std::strerror(errno));
      if (!session_.Open(a.Path.string())) return Fail(a, kProjectLoadFailed);
      window_.Status(a.Label() + ": " + Plural(scheme_.GetImageCount(), "node", "nodes"));
      return true;
    case ActionKind::Save:
      if (!session_.Save(a.Path.string())) {
        const std::string why = FolderProblem(a.Path);
        // The folder diagnosis is appended only when FolderProblem finds one.
        return Fail(a, "the project could not be written" + (why.empty() ? "" : ": " + why));
      }
      return true;
    case ActionKind::Add: {
      int node = -1;
      std::string error;
      if (!AddImageFile(a.Path, node, error)) return Fail(a, error);
      // For example "…: node 2, 640x480", with the size of the new node.
      window_.Status(a.Label() + ": node " + std::to_string(node) + ", " + std::to_string(scheme_.GetWidth(node)) +
                     "x" + std::to_string(scheme_.GetHeight(node)));
      return true;
    }
    case ActionKind::Filter:
      if (!NodeExists(a, a.Node)) return false;
      // The filter index was filled in by Resolve, so it is already known to exist.
      session_.ApplyFilter({a.Node}, a.Plugin);
      return true;
    case ActionKind::Mask:
      if (!NodeExists(a, a.Node)) return false;
      // Second is the chain entry whose channel mask is replaced by Value.
      if (a.Second >= scheme_.GetChainLength(a.Node))
        return Fail(a, "node " + std::to_string(a.Node) + " has " +
                           Plural(scheme_.GetChainLength(a.Node), "filter", "filters") + ", so there is no entry " +
                           std::to_string(a.Second));
      session_.SetFilterChannels(a.Node, a.Second, static_cast<std::uint8_t>(a.Value));
      return true;
    case ActionKind::RemoveFilter:
    case ActionKind::MoveFilter: {
      if (!NodeExists(a, a.Node)) return false;
      const int length = scheme_.GetChainLength(a.Node);
      // Shared message for an entry index that is out of range, used both for the entry being
      // moved and for the target position.
      const auto noEntry = [&](int k) {
        return Fail(a, "node " + std::to_string(a.Node) + " has " + Plural(length, "filter", "filters") +
                           ", so there is no entry " + std::to_string(k));
      };
      if (a.Second >= length) return noEntry(a.Second);
      if (a.Kind == ActionKind::MoveFilter && a.Value >= length) return noEntry(a.Value);
      // One step of the history each, as in the program.
      bool done = false;
      // done stays false unless the edit callback runs and the scheme manager reports success;
      // each caption names the history step the edit creates.
      if (a.Kind == ActionKind::RemoveFilter)
        session_.EditChain(a.Node, "удаление фильтра",
                           [&](TSchemeManager& s) { done = s.RemoveFilter(a.Node, a.Second); });
      else
        session_.EditChain(a.Node, "перемещение фильтра",
                           [&](TSchemeManager& s) { done = s.MoveFilter(a.Node, a.Second, a.Value); });
      return done || Fail(a, "the chain could not be changed");
    }
    case ActionKind::Blend:
      if (!NodeExists(a, a.Node, "node A") || !NodeExists(a, a.Second, "node B")) return false;
      // The blend is appended as the last node, so its index is the new count minus one, as the
      // status line reports.
      session_.AddBlend(a.Node, a.Second, 50, true);
      window_.Status(a.Label() + ": node " + std::to_string(scheme_.GetImageCount() - 1));
      return true;
    case ActionKind::Ratio:
      if (!NodeExists(a, a.Node)) return false;
      // A ratio applies only to a generated (blended) node.
      if (!scheme_.IsGenerated(a.Node)) return Fail(a, "node " + std::to_string(a.Node) + " is not a blended node");
      session_.SetBlendRatio(a.Node, a.Value);
      return true;
    case ActionKind::Restore:
      if (!NodeExists(a, a.Node)) return false;
      session_.RestoreNodes({a.Node});
      return true;
    case ActionKind::Delete:
      if (!NodeExists(a, a.Node)) return false;
      session_.DeleteNodes({a.Node});
      return true;
    case ActionKind::Export: {
      if (!NodeExists(a, a.Node)) return false;
      std::string error;
      if (!SaveNode(a.Plugin, a.Node, a.Path.string(), error)) {
        // After a cancel the folder is not examined, because the failure comes from the
        // interruption, not from the disk.
        const std::string why = exporting::CancelRequested() ? std::string() : FolderProblem(a.Path);
        return Fail(a, error + (why.empty() ? "" : ": " + why));
      }
      return true;
    }
    case ActionKind::Undo: {
      std::string caption;
      // The caption of the history step that was undone is shown in the status line.
      if (!session_.Undo(&caption)) return Fail(a, "nothing to undo");
      window_.Status(a.Label() + ": " + caption);
      return true;
    }
    case ActionKind::Redo: {
      std::string caption;
      if (!session_.Redo(&caption)) return Fail(a, "nothing to redo");
      window_.Status(a.Label() + ": " + caption);
      return true;
    }
    case ActionKind::Info: {
      const std::string json = InfoJson();
      // The JSON goes straight to standard output and is flushed so that it comes before any later
      // output.
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fflush(stdout);
      return true;
    }
    case ActionKind::Batch:
      // Without a batch job there is nothing for --batch to run, and the action fails.
      return batch ? RunBatchJob(*this, a, *batch) : Fail(a, "nothing to do");
    case ActionKind::ListFilters: {
      const std::string list = FilterList();
      std::fwrite(list.data(), 1, list.size(), stdout);
      std::fflush(stdout);
      return true;
    }
  }
  // Reached only for a kind that no case above handles.
  return false;
}

std::string Workbench::ProcessFile(const fs::path& input, const fs::path& output, const BatchJob& job) {
  std::string failure;
  // The node count before the call; the TrimTo below restores it on every path, including failures
  // and exceptions.
  const int base = scheme_.GetImageCount();
  try {
    // Without --format the output's own extension picks the saver for each file; with it, the
    // saver resolved once for the batch is used.
    const int saver = job.Format.empty() ? FindSaver(output) : job.Saver;
    std::error_code ec;
    int node = -1;
    if (saver < 0) {
      failure = "no loader can save a file of this type (choose one with --format)";
    } else if (fs::create_directories(output.parent_path(), ec); ec) {
      failure = "cannot create the folder " + output.parent_path().string() + ": " + ec.message();
    } else if (AddImageFile(input, node, failure, /*record=*/false)) {
      // The chain as --filter and --mask build it: with every mask 7 each
      // filter is applied in turn; otherwise the entries are stored with
      // their masks and the chain run once, which is what re-running the
      // chain after setting each mask leaves as the node's image.
      const bool allSeven =
          std::all_of(job.Chain.begin(), job.Chain.end(), [](const ChainStep& s) { return s.Mask == 7; });
      for (const auto& step : job.Chain) {
        if (allSeven)
          scheme_.ApplyFilter(node, step.Filter);
        else
          scheme_.AppendFilterEntry(node, TFilterEntry{registry_.GetFilter(step.Filter)->GetIdentifier(), step.Mask});
      }
      if (!allSeven && !job.Chain.empty()) scheme_.RunFilterChain(node);
      if (!SaveNode(saver, node, output.string(), failure)) {
        const std::string why = exporting::CancelRequested() ? std::string() : FolderProblem(output);
        // A folder problem is added to the save error unless the export was cancelled.
        failure += why.empty() ? "" : ": " + why;
      }
    }
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  TrimTo(base);
  return failure;
}

std::string Workbench::InfoJson() {
  // The JSON is built by hand; every string goes through Cp1251ToUtf8 and then JsonString.
  std::string out = "{\n  \"loaders\": [";
  for (int i = 0; i < registry_.GetLoaderCount(); ++i) {
    MvLoader* l = registry_.GetLoader(i);
    out += i ? ",\n    " : "\n    ";
    out += "{\"index\": " + std::to_string(i) + ", \"id\": " + JsonString(Cp1251ToUtf8(l->GetIdentifier())) +
           ", \"name\": " + JsonString(Cp1251ToUtf8(l->GetName())) +
           ", \"canLoad\": " + (l->CanLoad() ? "true" : "false") +
           ", \"canSave\": " + (l->CanSave() ? "true" : "false") +
           ", \"mask\": " + JsonString(Cp1251ToUtf8(l->GetFileMask())) + "}";
  }
  // An empty array closes on the same line ("[]"); a filled one closes on a new, indented line.
  out += registry_.GetLoaderCount() ? "\n  ],\n  \"filters\": [" : "],\n  \"filters\": [";
  for (int i = 0; i < registry_.GetFilterCount(); ++i) {
    MvFilter* f = registry_.GetFilter(i);
    out += i ? ",\n    " : "\n    ";
    out += "{\"index\": " + std::to_string(i) + ", \"id\": " + JsonString(Cp1251ToUtf8(f->GetIdentifier())) +
           ", \"name\": " + JsonString(Cp1251ToUtf8(f->GetName())) +
           ", \"usesChannelMask\": " + (f->UsesChannelMask() ? "true" : "false") + "}";
  }
  out += registry_.GetFilterCount() ? "\n  ],\n  \"nodes\": [" : "],\n  \"nodes\": [";
  const int count = scheme_.GetImageCount();
  for (int i = 0; i < count; ++i) {
    out += i ? ",\n    " : "\n    ";
    out += "{\"index\": " + std::to_string(i) + ", \"generated\": " + (scheme_.IsGenerated(i) ? "true" : "false") +
           ", \"width\": " + std::to_string(scheme_.GetWidth(i)) +
           ", \"height\": " + std::to_string(scheme_.GetHeight(i)) +
           ", \"baseWidth\": " + std::to_string(scheme_.GetBaseWidth(i)) +
           ", \"baseHeight\": " + std::to_string(scheme_.GetBaseHeight(i)) +
           ", \"left\": " + std::to_string(scheme_.GetLeft(i)) + ", \"top\": " + std::to_string(scheme_.GetTop(i)) +
           ", \"chain\": [";
    // The filter chain of a node is written inline, one object per entry, with its identifier and
    // channel mask.
    for (int k = 0; k < scheme_.GetChainLength(i); ++k) {
      out += k ? ", " : "";
      out += "{\"id\": " + JsonString(Cp1251ToUtf8(scheme_.GetFilterIdentifier(i, k))) +
             ", \"mask\": " + std::to_string(scheme_.GetFilterChannels(i, k)) + "}";
    }
    // first, second and ratio are written for every node, generated or not.
    out += "], \"first\": " + std::to_string(scheme_.GetFirstSource(i)) +
           ", \"second\": " + std::to_string(scheme_.GetSecondSource(i)) +
           ", \"ratio\": " + std::to_string(scheme_.GetBlendRatio(i)) + "}";
  }
  out += count ? "\n  ]\n}\n" : "]\n}\n";
  return out;
}

std::string Workbench::FilterList() {
  // Identifier and name in columns; the names are Cyrillic, so the padding
  // counts characters, not bytes.
  auto width = [](const std::string& utf8) {
    int n = 0;
    // Only UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte Cyrillic letter counts
    // as one column.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::pair<std::string, std::string>> rows;
  int idWidth = 0, nameWidth = 0;
  for (int i = 0; i < registry_.GetFilterCount(); ++i) {
    MvFilter* f = registry_.GetFilter(i);
    rows.emplace_back(Cp1251ToUtf8(f->GetIdentifier()), Cp1251ToUtf8(f->GetName()));
    idWidth = std::max(idWidth, width(rows.back().first));
    nameWidth = std::max(nameWidth, width(rows.back().second));
  }
  std::string out;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const auto& [id, name] = rows[static_cast<std::size_t>(i)];
    // Padding is the column width minus the text's width plus 2. With idWidth 6, a 4-character
    // identifier gets 4 spaces, so columns are always at least two spaces apart.
    out += id + std::string(static_cast<std::size_t>(idWidth - width(id) + 2), ' ') + name +
           std::string(static_cast<std::size_t>(nameWidth - width(name) + 2), ' ') +
           (registry_.GetFilter(i)->UsesChannelMask() ? "channel mask: yes" : "channel mask: no") + "\n";
  }
  return out;
}

}  // namespace mv::cli
