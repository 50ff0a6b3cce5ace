/*
 * Carries out each user-level operation on the session's scheme and records it as history steps.
 * Every operation sets busy_ through a BusyScope and refuses while it is set. Chain edits share
 * one pattern: the chain is read before the change, and ChainStep turns before and after into a
 * step, or into nothing when they match. Open builds the new board in a separate scheme and swaps
 * only its nodes into the live one. Because of that swap, the registry, the history and the host
 * context keep pointing at the same scheme object.
 */
#include "Session.h"

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace mv {

namespace {

constexpr const char* kWrongFormat = "Неверный формат файла, изображение не может быть загружено";
constexpr const char* kLoadFailed = "Ошибка при загрузке изображения";
constexpr const char* kNoSuchFile = "Файл не найден";
constexpr const char* kNoLoader = "Ни один плагин-загрузчик изображения не был найден!";
constexpr const char* kBusy = "Дождитесь окончания текущей операции";

// Used only to tell a missing path from a format the loaders turned down. A failing stat counts as
// "not a file".
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Points the host context's scheme at another one for as long as it lives:
// the project reader runs filter chains, and the filters reach the scheme
// being built through the services table.
class SchemeInContext {
 public:
  // The previous pointer is restored on destruction, so nested scopes unwind in order.
  explicit SchemeInContext(TSchemeManager* scheme) : saved_(Host().Scheme) { Host().Scheme = scheme; }
  ~SchemeInContext() { Host().Scheme = saved_; }
  SchemeInContext(const SchemeInContext&) = delete;
  SchemeInContext& operator=(const SchemeInContext&) = delete;

 private:
  TSchemeManager* saved_;
};

}  // namespace

std::string AddResultText(AddResult result) {
  switch (result) {
    case AddResult::Added: return {};
    case AddResult::NoSuchFile: return kNoSuchFile;
    case AddResult::NoLoader: return kNoLoader;
    case AddResult::WrongFormat: return kWrongFormat;
    case AddResult::LoadFailed: return kLoadFailed;
    case AddResult::Busy: return kBusy;
  }
  // Reached only for a value outside the enumerators.
  return {};
}

Session::Session(HostWindow* window)
    : window_(window),
      services_(std::make_unique<MvServices>()),
      registry_(std::make_unique<TPluginManager>()),
      scheme_(std::make_unique<TSchemeManager>()) {
  // The table first: every plug-in's PluginEntry receives it, and the status
  // and progress entries may be used while the folder loads.
  InitServices(services_.get());
  // The registry hands this table to plug-ins, and the scheme reaches plug-ins through the
  // registry, so both are wired before anything is loaded.
  registry_->Services = services_.get();
  scheme_->PluginManager = registry_.get();
  history_ = std::make_unique<THistory>(*scheme_);
  Host().Window = window_;
  Host().Registry = registry_.get();
  Host().Scheme = scheme_.get();
}

Session::~Session() {
  Close();
  // Another session may have installed itself since. Only entries still pointing at this session's
  // objects are cleared.
  if (Host().Window == window_) Host().Window = nullptr;
  if (Host().Registry == registry_.get()) Host().Registry = nullptr;
  if (Host().Scheme == scheme_.get()) Host().Scheme = nullptr;
}

bool Session::LoadPlugins() { return registry_->LoadPlugins(); }

bool Session::LoadPluginsFrom(const std::string& folder) { return registry_->LoadPluginsFrom(folder); }

void Session::Close() {
  if (closed_) return;
  // Set before the teardown, so a call made during it returns at once.
  closed_ = true;
  // The pixels first (the history's and the scheme's), then the plug-ins,
  // which may still report through the window while they finalise.
  history_->Reset();
  scheme_->Clear();
  registry_->RemoveAll();
}

// ---- the project ------------------------------------------------------------------

bool Session::Open(const std::string& path) {
  if (busy_) return false;
  BusyScope busy(busy_);
  // The progress and status handlers are copied, so reading the file reports through the same
  // window callbacks as the live scheme.
  auto aside = std::make_unique<TSchemeManager>();
  aside->PluginManager = registry_.get();
  aside->OnProgressMin = scheme_->OnProgressMin;
  aside->OnProgressMax = scheme_->OnProgressMax;
  aside->OnProgressPosition = scheme_->OnProgressPosition;
  aside->OnProgressVisible = scheme_->OnProgressVisible;
  aside->OnStatusText = scheme_->OnStatusText;
  bool loaded = false;
  {
    SchemeInContext context(aside.get());
    // The scope closes before the swap, so the host context points at the live scheme again
    // whether or not the read succeeded.
    loaded = aside->LoadFromFile(path);
  }
  if (!loaded) return false;
  // The live scheme object keeps its identity. Only the nodes move, and the aside scheme now holds
  // the previous board.
  scheme_->SwapNodes(*aside);
  aside.reset();  // the previous board's pixels go now
  fileName_ = path;
  // The old steps describe the previous board, so the history restarts only after the swap.
  history_->Reset();
  return true;
}

bool Session::OpenRecovered(const std::string& path) {
  if (!Open(path)) return false;
  // Open made the copy's path the project's. It is cleared so saving can never silently overwrite
  // the recovery copy as if it were the user's file.
  fileName_.clear();
  history_->MarkUnsaved();
  return true;
}

bool Session::Save(const std::string& path) {
  if (busy_) return false;
  BusyScope busy(busy_);
  if (!scheme_->SaveToFile(path)) return false;
  fileName_ = path;
  history_->MarkSaved();
  return true;
}

void Session::New() {
  if (busy_) return;
  BusyScope busy(busy_);
  // Every index from 0 to count-1, e.g. {0, 1, 2} for three nodes, so the whole board goes in one
  // removal step.
  std::vector<int> all(static_cast<std::size_t>(scheme_->GetImageCount()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  history_->Push(edits::RemoveNodes(scheme_->TakeNodes(all), true));
  fileName_.clear();
  // Marked saved after the push: the empty board is the saved state, while the removal can still
  // be undone.
  history_->MarkSaved();
}

// ---- images in and out ------------------------------------------------------------

AddResult Session::AddImageFile(const std::string& path, int loaderIndex, int& node, bool record) {
  if (busy_) return AddResult::Busy;
  BusyScope busy(busy_);
  // The loaders judge the file; a file that is not there is named as such
  // when they turn it down.
  auto refused = [&](AddResult why) { return IsRegularFile(path) ? why : AddResult::NoSuchFile; };
  MvLoader* loader = nullptr;
  if (loaderIndex >= 0) {
    if (loaderIndex >= registry_->GetLoaderCount()) return AddResult::NoLoader;
    loader = registry_->GetLoader(loaderIndex);
    if (!loader->CanLoadFile(path)) return refused(AddResult::WrongFormat);
  } else {
    bool anyReader = false;
    // Stops at the first loader that accepts. anyReader records whether any loader could load at
    // all, so that case can be told apart from a file nobody takes.
    for (int i = 0; i < registry_->GetLoaderCount() && !loader; ++i) {
      MvLoader* l = registry_->GetLoader(i);
      if (!l->CanLoad()) continue;
      anyReader = true;
      if (l->CanLoadFile(path)) loader = l;
    }
    if (!anyReader) return AddResult::NoLoader;
    if (!loader) return refused(AddResult::WrongFormat);
  }
  // An empty node, filled by the loader through the services table, then
  // committed at the index the loader left.
  const int before = scheme_->GetImageCount();
  scheme_->AddImage(nullptr, 0, 0);
  int n = scheme_->GetImageCount() - 1;
  bool loaded = false;
  try {
    // n is in/out: the loader may report a different index than the placeholder's.
    loaded = loader->LoadImage(&n, path);
  } catch (...) {
    loaded = false;
  }
  // The index must lie among the nodes added by this call. With before = 4, a loader returning 2
  // would name an existing node and is rejected.
  if (!loaded || n < before || n >= scheme_->GetImageCount()) {
    // A failed add adds nothing: every node it appended goes again.
    std::vector<int> added;
    // E.g. before = 4 and six nodes now: indices {4, 5} are taken out again.
    for (int i = before; i < scheme_->GetImageCount(); ++i) added.push_back(i);
    scheme_->TakeNodes(added);
    return refused(AddResult::LoadFailed);
  }
  scheme_->CommitImage(n);
  node = n;
  if (record) history_->Push(edits::AddImage(scheme_->GetImageCount() - 1));
  return AddResult::Added;
}

bool Session::ExportNode(int node, const std::string& path, int loaderIndex) {
  if (busy_) return false;
  BusyScope busy(busy_);
  if (node < 0 || node >= scheme_->GetImageCount()) return false;
  if (loaderIndex < 0 || loaderIndex >= registry_->GetLoaderCount()) return false;
  int n = node;
  try {
    // The loader receives a pointer to a local copy, so nothing it writes there reaches the
    // caller's node.
    return registry_->GetLoader(loaderIndex)->SaveImage(&n, path);
  } catch (...) {
    return false;
  }
}

// ---- edits ------------------------------------------------------------------------

void Session::AddBlend(int first, int second, int ratio, bool showProgress) {
  if (busy_) return;
  BusyScope busy(busy_);
  const int count = scheme_->GetImageCount();
  if (first < 0 || first >= count || second < 0 || second >= count) return;
  scheme_->AddBlendedImage(first, second, ratio, showProgress);
  // A step is recorded only when exactly one node was appended. Its index is the old count.
  if (scheme_->GetImageCount() == count + 1) history_->Push(edits::AddBlend(count));
}

void Session::DeleteNodes(const std::vector<int>& nodes) {
  if (busy_) return;
  BusyScope busy(busy_);
  history_->Push(edits::RemoveNodes(scheme_->TakeNodes(nodes), false));
}

std::unique_ptr<TEdit> Session::ChainStep(int node, std::deque<TFilterEntry> before, const char* caption) {
  auto after = scheme_->GetChain(node);
  // Chains count as equal when every entry matches on identifier, channels and both parameters. An
  // unchanged chain yields no step.
  const bool same = before.size() == after.size() &&
                    std::equal(before.begin(), before.end(), after.begin(), [](const auto& a, const auto& b) {
                      return a.Identifier == b.Identifier && a.Channels == b.Channels && a.Param1 == b.Param1 &&
                             a.Param2 == b.Param2;
                    });
  if (same) return nullptr;
  return edits::Chain(node, std::move(before), std::move(after), caption);
}

void Session::RecordChain(int node, std::deque<TFilterEntry> before, const char* caption) {
  if (node < 0 || node >= scheme_->GetImageCount()) return;
  history_->Push(ChainStep(node, std::move(before), caption));
}

void Session::ApplyFilter(const std::vector<int>& nodes, int filterIndex) {
  if (busy_) return;
  BusyScope busy(busy_);
  std::vector<std::unique_ptr<TEdit>> steps;
  for (int node : nodes) {
    if (node < 0 || node >= scheme_->GetImageCount()) continue;
    auto before = scheme_->GetChain(node);
    scheme_->ApplyFilter(node, filterIndex);
    // A step is built only if the index still exists after the filter ran.
    if (node < scheme_->GetImageCount()) steps.push_back(ChainStep(node, std::move(before), kEditApplyFilter));
  }
  // One group under one caption, so a single undo reverts every node of the call.
  history_->Push(edits::Group(std::move(steps), kEditApplyFilter));
}

void Session::SetFilterChannels(int node, int k, std::uint8_t mask) {
  // EditChain refuses while busy.
  EditChain(node, kEditChannels, [&](TSchemeManager& s) { s.SetFilterChannels(node, k, mask); });
}

void Session::SetBlendRatio(int node, int ratio) {
  if (busy_) return;
  BusyScope busy(busy_);
  const int before = scheme_->GetBlendRatio(node);
  // A negative current ratio ends the call, as does a ratio outside 0..100 or one equal to the
  // current ratio.
  if (before < 0 || ratio < 0 || ratio > 100 || ratio == before) return;
  scheme_->SetBlendRatio(node, ratio);
  history_->Push(edits::BlendRatio(node, before, ratio));
}

void Session::RestoreNodes(const std::vector<int>& nodes) {
  if (busy_) return;
  BusyScope busy(busy_);
  std::vector<std::unique_ptr<TEdit>> steps;
  for (int node : nodes) {
    if (node < 0 || node >= scheme_->GetImageCount()) continue;
    auto before = scheme_->GetChain(node);
    scheme_->RestoreImage(node);
    if (node < scheme_->GetImageCount()) steps.push_back(ChainStep(node, std::move(before), kEditRestore));
  }
  history_->Push(edits::Group(std::move(steps), kEditRestore));
}

void Session::RecordMoves(std::vector<edits::Move> moves) {
  if (busy_) return;
  // No BusyScope: the moves already happened, and this only records them. Moves that end where
  // they began are dropped, so a click without a drag adds no movement.
  std::erase_if(moves, [](const edits::Move& m) { return m.FromLeft == m.ToLeft && m.FromTop == m.ToTop; });
  history_->Push(edits::MoveNodes(std::move(moves)));
}

// ---- undo and redo ------------------------------------------------------------------

bool Session::Undo(std::string* caption) {
  if (busy_) return false;
  BusyScope busy(busy_);
  // The caption is read before the step moves, while it still names the step being undone.
  if (caption) *caption = history_->UndoCaption();
  return history_->Undo();
}

bool Session::Redo(std::string* caption) {
  if (busy_) return false;
  BusyScope busy(busy_);
  if (caption) *caption = history_->RedoCaption();
  return history_->Redo();
}

}  // namespace mv
