/*
 * Keeps an undo/redo history of board edits made to a TSchemeManager. Each kind of edit is a TEdit
 * subclass built by a factory in edits. Push stores a step on the undo list and discards the redo
 * list, and Undo and Redo move entries between the lists while running the step on the scheme.
 * Steps that hold detached nodes report their pixel bytes, and after each change Trim drops old
 * entries while the total exceeds the cap. Each entry gets a rising id, so Position identifies the
 * current state.
 */
#include "History.h"

#include <algorithm>
#include <utility>

namespace mv {

namespace {

std::uint64_t BytesOf(const std::vector<TDetachedNode>& nodes) {
  std::uint64_t bytes = 0;
  for (const auto& n : nodes) bytes += n.PixelBytes();
  return bytes;
}

// An image node appended at the end. While the adding is undone the node,
// pixels and all, waits here to be put back.
class AddImageEdit final : public TEdit {
 public:
  explicit AddImageEdit(int index) : index_(index) {}
  // Undo takes the node out at index_ and keeps it detached, and Redo puts that same node back, so
  // its pixels are not recomputed.
  void Undo(TSchemeManager& scheme) override { taken_ = scheme.TakeNodes({index_}); }
  void Redo(TSchemeManager& scheme) override { scheme.PutNodes(taken_); }
  std::uint64_t HeldBytes() const override { return BytesOf(taken_); }
  std::string Caption() const override { return kEditAddImage; }

 private:
  int index_;
  std::vector<TDetachedNode> taken_;
};

// A blended node appended at the end. Its pixels are recomputed from its
// sources on redo, so undoing keeps only its numbers.
class AddBlendEdit final : public TEdit {
 public:
  explicit AddBlendEdit(int index) : index_(index) {}
  // Sources, ratio, position and selection are read before the node is taken out, because the
  // detached node itself is dropped.
  void Undo(TSchemeManager& scheme) override {
    first_ = scheme.GetFirstSource(index_);
    second_ = scheme.GetSecondSource(index_);
    ratio_ = scheme.GetBlendRatio(index_);
    left_ = scheme.GetLeft(index_);
    top_ = scheme.GetTop(index_);
    selected_ = scheme.GetSelected(index_);
    scheme.TakeNodes({index_});  // the pixels go at once
  }
  void Redo(TSchemeManager& scheme) override {
    // Redo appends the blend anew, finds it as the last node, and restores the saved position and
    // selection.
    scheme.AddBlendedImage(first_, second_, ratio_, false);
    const int n = scheme.GetImageCount() - 1;
    scheme.SetLeft(n, left_);
    scheme.SetTop(n, top_);
    scheme.SetSelected(n, selected_);
  }
  std::string Caption() const override { return kEditAddBlend; }

 private:
  int index_;
  int first_ = -1, second_ = -1, ratio_ = 50;
  std::int32_t left_ = 0, top_ = 0;
  bool selected_ = false;
};

// Nodes taken out (a deletion with its dependents, or the whole board). The
// taken nodes live here while the step is done and go back on undo.
class RemoveEdit final : public TEdit {
 public:
  RemoveEdit(std::vector<TDetachedNode> nodes, bool clear) : taken_(std::move(nodes)), clear_(clear) {
    // The indices are copied from the detached nodes so that Redo can take the same nodes again
    // after Undo has put them back.
    for (const auto& n : taken_) indices_.push_back(n.Index);
  }
  void Undo(TSchemeManager& scheme) override { scheme.PutNodes(taken_); }
  void Redo(TSchemeManager& scheme) override { taken_ = scheme.TakeNodes(indices_); }
  std::uint64_t HeldBytes() const override { return BytesOf(taken_); }
  std::string Caption() const override { return clear_ ? kEditClear : kEditDelete; }

 private:
  std::vector<TDetachedNode> taken_;
  std::vector<int> indices_;  // ascending: taking them again takes the same nodes
  bool clear_;
};

// One node's chain replaced by another, recomputed from the base image.
class ChainEdit final : public TEdit {
 public:
  ChainEdit(int index, std::deque<TFilterEntry> before, std::deque<TFilterEntry> after, std::string caption)
      : index_(index), before_(std::move(before)), after_(std::move(after)), caption_(std::move(caption)) {}
  // Both whole chains are kept, so each direction replaces the chain outright rather than
  // reversing single filters.
  void Undo(TSchemeManager& scheme) override { scheme.ReplaceChain(index_, before_); }
  void Redo(TSchemeManager& scheme) override { scheme.ReplaceChain(index_, after_); }
  std::string Caption() const override { return caption_; }

 private:
  int index_;
  std::deque<TFilterEntry> before_, after_;
  std::string caption_;
};

class RatioEdit final : public TEdit {
 public:
  RatioEdit(int index, int before, int after) : index_(index), before_(before), after_(after) {}
  void Undo(TSchemeManager& scheme) override { scheme.SetBlendRatio(index_, before_); }
  void Redo(TSchemeManager& scheme) override { scheme.SetBlendRatio(index_, after_); }
  std::string Caption() const override { return kEditRatio; }

 private:
  int index_, before_, after_;
};

class MoveEdit final : public TEdit {
 public:
  explicit MoveEdit(std::vector<edits::Move> moves) : moves_(std::move(moves)) {}
  // Each move stores absolute coordinates, so the order in which the moves are applied does not
  // matter.
  void Undo(TSchemeManager& scheme) override {
    for (const auto& m : moves_) {
      scheme.SetLeft(m.Index, m.FromLeft);
      scheme.SetTop(m.Index, m.FromTop);
    }
  }
  void Redo(TSchemeManager& scheme) override {
    for (const auto& m : moves_) {
      scheme.SetLeft(m.Index, m.ToLeft);
      scheme.SetTop(m.Index, m.ToTop);
    }
  }
  std::string Caption() const override { return kEditMove; }

 private:
  std::vector<edits::Move> moves_;
};

class GroupEdit final : public TEdit {
 public:
  GroupEdit(std::vector<std::unique_ptr<TEdit>> steps, std::string caption)
      : steps_(std::move(steps)), caption_(std::move(caption)) {}
  void Undo(TSchemeManager& scheme) override {
    // Steps are undone in reverse so that each one sees the board as it was right after it was
    // done. Redo runs them forward.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)->Undo(scheme);
  }
  void Redo(TSchemeManager& scheme) override {
    for (auto& s : steps_) s->Redo(scheme);
  }
  std::uint64_t HeldBytes() const override {
    std::uint64_t bytes = 0;
    for (const auto& s : steps_) bytes += s->HeldBytes();
    return bytes;
  }
  std::string Caption() const override { return caption_; }

 private:
  std::vector<std::unique_ptr<TEdit>> steps_;
  std::string caption_;
};

}  // namespace

namespace edits {

std::unique_ptr<TEdit> AddImage(int index) { return std::make_unique<AddImageEdit>(index); }
std::unique_ptr<TEdit> AddBlend(int index) { return std::make_unique<AddBlendEdit>(index); }

std::unique_ptr<TEdit> RemoveNodes(std::vector<TDetachedNode> nodes, bool clear) {
  // An empty removal gives nullptr, which Push and Group ignore, so no empty step enters the
  // history.
  if (nodes.empty()) return nullptr;
  return std::make_unique<RemoveEdit>(std::move(nodes), clear);
}

std::unique_ptr<TEdit> Chain(int index, std::deque<TFilterEntry> before, std::deque<TFilterEntry> after,
                             std::string caption) {
  return std::make_unique<ChainEdit>(index, std::move(before), std::move(after), std::move(caption));
}

std::unique_ptr<TEdit> BlendRatio(int index, int before, int after) {
  return std::make_unique<RatioEdit>(index, before, after);
}

std::unique_ptr<TEdit> MoveNodes(std::vector<Move> moves) {
  if (moves.empty()) return nullptr;
  return std::make_unique<MoveEdit>(std::move(moves));
}

std::unique_ptr<TEdit> Group(std::vector<std::unique_ptr<TEdit>> steps, std::string caption) {
  // Null steps are dropped. A single remaining step is returned as itself, so its own caption is
  // shown instead of the group's.
  std::erase(steps, nullptr);
  if (steps.empty()) return nullptr;
  if (steps.size() == 1) return std::move(steps.front());
  return std::make_unique<GroupEdit>(std::move(steps), std::move(caption));
}

}  // namespace edits

// ---- the history ------------------------------------------------------------------

THistory::THistory(TSchemeManager& scheme, std::uint64_t cap) : scheme_(scheme), cap_(cap) {}

void THistory::Push(std::unique_ptr<TEdit> step) {
  if (!step) return;
  // A new step makes the redo branch unreachable, so that branch is discarded before the step is
  // stored under the next id.
  redo_.clear();
  undo_.push_back(Entry{std::move(step), next_++});
  Trim();
}

std::string THistory::UndoCaption() const { return undo_.empty() ? std::string() : undo_.back().step->Caption(); }
std::string THistory::RedoCaption() const { return redo_.empty() ? std::string() : redo_.back().step->Caption(); }

bool THistory::Undo() {
  if (undo_.empty()) return false;
  Entry entry = std::move(undo_.back());
  undo_.pop_back();
  entry.step->Undo(scheme_);
  redo_.push_back(std::move(entry));
  // Undoing or redoing moves detached nodes into or out of a step, which changes the bytes held,
  // so the cap is checked again.
  Trim();
  return true;
}

bool THistory::Redo() {
  if (redo_.empty()) return false;
  Entry entry = std::move(redo_.back());
  redo_.pop_back();
  entry.step->Redo(scheme_);
  undo_.push_back(std::move(entry));
  Trim();
  return true;
}

void THistory::Reset() {
  undo_.clear();
  redo_.clear();
  // The emptied history gets a fresh id and is marked saved, so Position equals the saved mark
  // until the next Push.
  base_ = next_++;
  saved_ = base_;
}

// For example, pushing steps with ids 5, 6 and 7 and undoing one gives Position 6. Undoing all
// three gives base_.
std::uint64_t THistory::Position() const { return undo_.empty() ? base_ : undo_.back().id; }

std::uint64_t THistory::HeldBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& e : undo_) bytes += e.step->HeldBytes();
  for (const auto& e : redo_) bytes += e.step->HeldBytes();
  return bytes;
}

void THistory::Trim() {
  std::uint64_t undoHeld = 0, redoHeld = 0;
  for (const auto& e : undo_) undoHeld += e.step->HeldBytes();
  for (const auto& e : redo_) redoHeld += e.step->HeldBytes();
  // Oldest first, but only as long as that frees something: steps that hold
  // no pixels are not dropped for the sake of ones that can be redone.
  while (undoHeld + redoHeld > cap_ && undoHeld > 0) {
    undoHeld -= undo_.front().step->HeldBytes();
    // base_ takes the dropped step's id, so with every step undone, Position names the oldest
    // reachable state, the one that step produced.
    base_ = undo_.front().id;
    undo_.pop_front();
  }
  // The front of redo_ is the step farthest from the current state, so the next step to redo is
  // kept longest.
  while (undoHeld + redoHeld > cap_ && !redo_.empty()) {
    redoHeld -= redo_.front().step->HeldBytes();
    redo_.pop_front();
  }
}

}  // namespace mv
