/*
 * Provides the shared test helpers: a uniquely named temporary folder removed on destruction,
 * lookup of the fixture and binary folders, fixture copying, and the ScriptedPrompts seam.
 * ScriptedPrompts records each message and each file-dialog request, then answers from its queues.
 * Message questions take from `answers`. Both file dialogs take from `dialogAnswers` through
 * Answer, which writes the chosen names into the caller's request. Each request is stored before
 * it is answered, so tests see it exactly as asked.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace mv::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // Up to 100 random names are tried. create_directory returns false when the name already exists,
  // so a clash moves on to a new number instead of reusing someone else's folder.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("marvolen-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path FixtureDir() { return MV_FIXTURE_DIR; }

std::filesystem::path BinDir() {
  // The environment variable, when set, wins over the compile-time default folder.
  if (const char* env = std::getenv("MV_BIN_DIR")) return env;
  return MV_BIN_DIR_DEFAULT;
}

void CopyFixture(const std::string& fixtureName, const std::filesystem::path& dir, const std::string& as) {
  // The source gets ".plugin" appended; the target keeps `as` exactly, and an existing file there
  // is replaced.
  std::filesystem::copy_file(FixtureDir() / (fixtureName + ".plugin"), dir / as,
                             std::filesystem::copy_options::overwrite_existing);
}

MessageResult ScriptedPrompts::ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                           void* owner) {
  messages.push_back({text, icon, buttons, owner});
  // Only the two question kinds consume `answers`; a plain message leaves the queue untouched and
  // returns Ok.
  if (buttons == MessageButtons::YesNoCancel) {
    if (answers.empty()) return MessageResult::No;
    MessageResult r = answers.front();
    answers.pop_front();
    return r;
  }
  if (buttons == MessageButtons::YesNo) {
    if (answers.empty()) return MessageResult::Yes;
    MessageResult r = answers.front();
    answers.pop_front();
    return r;
  }
  return MessageResult::Ok;
}

static bool Answer(std::deque<ScriptedPrompts::DialogAnswer>& q, FileDialogRequest& request) {
  // An empty queue cancels. A queued entry with an empty path also cancels, but it is still
  // consumed.
  if (q.empty()) return false;
  auto a = q.front();
  q.pop_front();
  if (a.path.empty()) return false;
  request.fileName = a.path;
  // fileNames lists the main path first, then the extra picks, so a single choice gives one
  // element.
  request.fileNames = {a.path};
  request.fileNames.insert(request.fileNames.end(), a.more.begin(), a.more.end());
  request.filterIndex = a.filterIndex;
  return true;
}

bool ScriptedPrompts::OpenFileDialog(FileDialogRequest& request) {
  // The request is stored before Answer fills in the file name.
  dialogs.push_back(request);
  return Answer(dialogAnswers, request);
}

bool ScriptedPrompts::SaveFileDialog(FileDialogRequest& request) {
  dialogs.push_back(request);
  if (!Answer(dialogAnswers, request)) return false;
  // A name without extension gets the default one, as a real save dialog does.
  if (!request.defaultExtension.empty() && std::filesystem::path(request.fileName).extension().empty())
    request.fileName += "." + request.defaultExtension;
  return true;
}

bool ScriptedPrompts::OpenWithDesktop(const std::string& path) {
  // Every call is recorded, whatever `desktopOpens` answers.
  opened.push_back(path);
  return desktopOpens;
}

}  // namespace mv::test
