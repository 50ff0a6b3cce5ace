// The session: one workbench of the program or of marvolen-cli.
//
// It owns the services table, the plug-in registry, the scheme and the edit
// history, wires them as the program needs them, and tears them down once.
// The main window and the command-line tool are thin callers of it: every
// user-level operation (open, save, new, add an image from a file, export a
// node, every edit, undo and redo) is here, so what the tool does is what the
// window does.
//
// Every change a user makes to the scheme goes through an operation of the
// session and becomes one step of the history. Nodes are named by their
// index, as everywhere else.
//
// Re-entry. Long operations let pending window messages through (progress),
// so a command may arrive while another runs. Such a command is refused (it
// does nothing; the ones with a result say so): a step recorded in the middle
// of another, or an undo in the middle of a recomputation, would leave the
// history describing a scheme that never existed.
//
// Ownership and lifetime. While it lives, the session is the process's host
// context (Host(): registry, scheme, and the window it was given). Close()
// (or the destructor) drops the history, empties the scheme and finalises
// and deletes every plug-in exactly once, whatever their Finalize throws or
// answers; afterwards the session is empty and stays so.
//
// No Qt. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "History.h"
#include "HostServices.h"
#include "MvPlugin.h"
#include "PluginManager.h"
#include "SchemeManager.h"

namespace mv {

/// How adding an image from a file ended.
enum class AddResult {
  Added,
  NoSuchFile,    // the path is not a regular file
  NoLoader,      // no loader that can load is registered
  WrongFormat,   // the loader does not take the file
  LoadFailed,    // the loader failed while loading
  Busy,          // another operation of the session is still running
};

/// The program's text for an add that did not succeed (empty for Added).
std::string AddResultText(AddResult result);

class Session {
 public:
  /// Fills the services table, makes the registry and the scheme, and
  /// installs them with `window` (not owned; may be null) as the process's
  /// host context. No plug-in is loaded yet.
  explicit Session(HostWindow* window = nullptr);
  /// Close(), then the host context is emptied of what was ours.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Loads the program's own plug-in folder (the registry's LoadPlugins).
  bool LoadPlugins();
  /// Loads the plug-ins of `folder` (the registry's LoadPluginsFrom).
  bool LoadPluginsFrom(const std::string& folder);
  /// Drops the history, empties the scheme, then finalises and deletes every
  /// loader and then every filter, each exactly once, in registry order.
  /// Later calls do nothing.
  void Close();
  bool Closed() const { return closed_; }

  TPluginManager& Registry() { return *registry_; }
  TSchemeManager& Scheme() { return *scheme_; }
  THistory& History() { return *history_; }
  MvServices* Services() { return services_.get(); }

  // ---- the project ----------------------------------------------------------
  /// The project's path; empty when it was never saved or opened.
  const std::string& FileName() const { return fileName_; }
  /// The scheme differs from what was last opened or saved.
  bool Modified() const { return history_->Modified(); }
  /// Reads the project `path` into a scheme built aside and swaps it in only
  /// when the whole file was read: then the path becomes the project's and a
  /// new history starts. On failure the scheme, the path and the history are
  /// exactly as they were. The reader's own messages (a missing filter) are
  /// shown through the UI seam.
  bool Open(const std::string& path);
  /// Opens a recovery copy as Open does, but as an unnamed project that
  /// counts as modified: the copy is not the user's file.
  bool OpenRecovered(const std::string& path);
  /// Writes the project to `path`. On success the path becomes the project's
  /// and the state counts as saved; on failure nothing changes.
  bool Save(const std::string& path);
  /// "Новый": the board emptied (one step, so it can be undone), the path
  /// forgotten, and the empty board counts as saved.
  void New();

  // ---- images in and out ----------------------------------------------------
  /// Adds the image file `path` as a new node through loader `loaderIndex`,
  /// or with -1 through the first loader that can load and takes the file.
  /// On success `node` is the new node's index and, with `record`, the add is
  /// one step of the history. On failure nothing is added.
  AddResult AddImageFile(const std::string& path, int loaderIndex, int& node, bool record = true);
  /// Saves node `node`'s current image to `path` through loader `loaderIndex`.
  /// false when the node or the loader does not exist or the loader failed.
  bool ExportNode(int node, const std::string& path, int loaderIndex);

  // ---- edits: each one step of the history ------------------------------------
  /// Blends `first` and `second` into a new generated node (the last).
  void AddBlend(int first, int second, int ratio, bool showProgress);
  /// Deletes `nodes` with every node generated from them.
  void DeleteNodes(const std::vector<int>& nodes);
  /// Appends registry filter `filterIndex` to each node's chain, in order.
  void ApplyFilter(const std::vector<int>& nodes, int filterIndex);
  /// Chain entry k's channels := mask (when it differs).
  void SetFilterChannels(int node, int k, std::uint8_t mask);
  /// The generated node's ratio := ratio (when valid and different).
  void SetBlendRatio(int node, int ratio);
  /// Drops the chain of every node.
  void RestoreNodes(const std::vector<int>& nodes);
  /// Records nodes that were moved (a drag, already done on the scheme).
  void RecordMoves(std::vector<edits::Move> moves);
  /// Any other change of one node's chain, made by `change` (which runs the
  /// scheme's own operation): the step is old chain -> new chain, undone by
  /// re-running the node's chain from its base image. A new chain operation
  /// becomes a step in one line:
  ///   session.EditChain(node, "удаление фильтра", [&](TSchemeManager& s) { s.RemoveFilter(node, k); });
  template <class Change>
  void EditChain(int node, const char* caption, Change change) {
    if (busy_ || node < 0 || node >= scheme_->GetImageCount()) return;
    BusyScope busy(busy_);
    auto before = scheme_->GetChain(node);
    change(*scheme_);
    RecordChain(node, std::move(before), caption);
  }
  /// An operation of the session is running (see Re-entry above).
  bool Busy() const { return busy_; }

  // ---- undo and redo ----------------------------------------------------------
  bool CanUndo() const { return history_->CanUndo(); }
  bool CanRedo() const { return history_->CanRedo(); }
  /// One step back (forward); false when there is none. `caption` receives
  /// what was undone (redone).
  bool Undo(std::string* caption = nullptr);
  bool Redo(std::string* caption = nullptr);

 private:
  /// Marks the session busy for as long as it lives.
  class BusyScope {
   public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    bool& flag_;
  };

  void RecordChain(int node, std::deque<TFilterEntry> before, const char* caption);
  std::unique_ptr<TEdit> ChainStep(int node, std::deque<TFilterEntry> before, const char* caption);

  HostWindow* window_;
  std::unique_ptr<MvServices> services_;
  std::unique_ptr<TPluginManager> registry_;
  std::unique_ptr<TSchemeManager> scheme_;
  std::unique_ptr<THistory> history_;
  std::string fileName_;
  bool closed_ = false;
  bool busy_ = false;
};

}  // namespace mv
