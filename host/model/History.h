// The edit history: every change a user makes to the scheme is one step that
// can be undone and redone, as many steps as the history holds.
//
// A step is recorded after its operation has run on the scheme (the caller
// runs the operation, then pushes the step describing it). Undo and redo are
// strictly last-in first-out, so a step's node indices always name the nodes
// they named when it was recorded: the scheme is then exactly as the step
// left it (redo) or found it (undo).
//
// Memory. A step that the scheme can recompute keeps only parameters: a
// chain step keeps the old and the new chain and re-runs the node's chain
// from its base image; a blend ratio, a position, a blended node that was
// added keep their numbers. Pixels that cannot be recomputed move into the
// step instead of being freed or copied: the nodes a deletion or "Новый"
// took out, and an added image while its adding is undone. The pixels held
// by all steps together are capped (kHistoryPixelCap, oldest steps dropped
// first).
//
// Positions. Every state of the scheme that the history can reach has a
// number (Position); the modified flag is "the position differs from the
// saved one", so undoing back to the saved state counts as unchanged.
//
// No Qt. User-interface thread only, like the scheme.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SchemeManager.h"

namespace mv {

/// The most pixel memory the history's steps hold together, in bytes.
inline constexpr std::uint64_t kHistoryPixelCap = std::uint64_t{1} << 30;

/// One undoable step.
class TEdit {
 public:
  virtual ~TEdit() = default;
  /// Puts the scheme back as it was before the step.
  virtual void Undo(TSchemeManager& scheme) = 0;
  /// Does the step again on the scheme as Undo left it.
  virtual void Redo(TSchemeManager& scheme) = 0;
  /// Pixel memory the step holds now, in bytes.
  virtual std::uint64_t HeldBytes() const { return 0; }
  /// What the step did, in words for the status line ("применение фильтра").
  virtual std::string Caption() const = 0;
};

/// The kinds of step, each made by its function below after the operation ran.
namespace edits {

/// A plain node was appended at `index` (the last).
std::unique_ptr<TEdit> AddImage(int index);
/// A blended node was appended at `index` (the last) from its sources and ratio.
std::unique_ptr<TEdit> AddBlend(int index);
/// `nodes` (from TakeNodes) were removed: a deletion, or with `clear` the
/// whole board emptied by "Новый".
std::unique_ptr<TEdit> RemoveNodes(std::vector<TDetachedNode> nodes, bool clear);
/// Node `index`'s chain went from `before` to `after` (applying, removing or
/// moving a filter, channels, restoring). `caption` names the operation.
std::unique_ptr<TEdit> Chain(int index, std::deque<TFilterEntry> before, std::deque<TFilterEntry> after,
                             std::string caption);
/// Generated node `index`'s ratio went from `before` to `after`.
std::unique_ptr<TEdit> BlendRatio(int index, int before, int after);
/// Nodes moved: each node's index with its position before and after.
struct Move {
  int Index;
  std::int32_t FromLeft, FromTop, ToLeft, ToTop;
};
std::unique_ptr<TEdit> MoveNodes(std::vector<Move> moves);
/// Several steps taken by one command (a filter applied to every selected
/// node); undone in reverse order. Null when `steps` is empty; the single
/// step itself when there is one.
std::unique_ptr<TEdit> Group(std::vector<std::unique_ptr<TEdit>> steps, std::string caption);

}  // namespace edits

// Captions of the steps.
inline constexpr const char* kEditAddImage = "добавление изображения";
inline constexpr const char* kEditAddBlend = "сложение изображений";
inline constexpr const char* kEditDelete = "удаление изображений";
inline constexpr const char* kEditClear = "новый проект";
inline constexpr const char* kEditApplyFilter = "применение фильтра";
inline constexpr const char* kEditChannels = "настройка фильтров";
inline constexpr const char* kEditRestore = "восстановление";
inline constexpr const char* kEditRatio = "параметры смешивания";
inline constexpr const char* kEditMove = "перемещение";

class THistory {
 public:
  /// A history over `scheme` (not owned; it outlives the history). `cap`:
  /// the most pixel memory the steps hold together.
  explicit THistory(TSchemeManager& scheme, std::uint64_t cap = kHistoryPixelCap);
  THistory(const THistory&) = delete;
  THistory& operator=(const THistory&) = delete;

  /// Records a step whose operation has just run. Every step that could be
  /// redone is dropped. A null step is ignored.
  void Push(std::unique_ptr<TEdit> step);
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  /// The caption of the step Undo (Redo) would take; empty when none.
  std::string UndoCaption() const;
  std::string RedoCaption() const;
  /// Undoes (redoes) one step; false when there is none.
  bool Undo();
  bool Redo();
  /// A new history (a project opened): every step dropped, and the state now
  /// counts as saved.
  void Reset();

  /// The number of the state the scheme is in.
  std::uint64_t Position() const;
  /// The state now is the saved one.
  void MarkSaved() { saved_ = Position(); }
  /// No state counts as saved (a board recovered after a crash).
  void MarkUnsaved() { saved_ = kNeverSaved; }
  /// The state differs from the last saved (or opened) one.
  bool Modified() const { return Position() != saved_; }

  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  /// Pixel memory all steps hold now, in bytes.
  std::uint64_t HeldBytes() const;
  std::uint64_t Cap() const { return cap_; }

 private:
  struct Entry {
    std::unique_ptr<TEdit> step;
    std::uint64_t id;  // the number of the state the step leads to
  };
  /// Drops steps, oldest first, until the held pixels fit the cap: steps
  /// that can be undone (while they hold pixels), then those that can be
  /// redone, from the far end.
  void Trim();

  TSchemeManager& scheme_;
  std::uint64_t cap_;
  std::deque<Entry> undo_;  // oldest first
  std::deque<Entry> redo_;  // the next to redo last
  std::uint64_t next_ = 1;  // numbers given so far
  std::uint64_t base_ = 0;  // the state before the oldest step still held
  std::uint64_t saved_ = 0;
  static constexpr std::uint64_t kNeverSaved = ~std::uint64_t(0);  // no state has this number
};

}  // namespace mv
