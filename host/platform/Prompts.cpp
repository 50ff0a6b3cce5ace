/*
 * Holds the process-wide Prompts, with a standard-error fallback, and works out where file dialogs
 * start. StderrPrompts answers without asking anyone. g_current points to it until SetPrompts
 * installs another, and passing null restores it. StartOfDialog takes the first existing folder
 * among the request's folder, the last one used and pictures, else home unchecked.
 */
#include "Prompts.h"

#include <cstdio>
#include <filesystem>

#include "AppInfo.h"

namespace mv {
namespace {

class StderrPrompts final : public Prompts {
 public:
  MessageResult ShowMessage(const std::string& text, MessageIcon, MessageButtons buttons, void*) override {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, text.c_str());
    // Nobody to ask: questions are declined, and a question that may be
    // cancelled is cancelled.
    if (buttons == MessageButtons::YesNoCancel) return MessageResult::Cancel;
    // With YesNo the answer is No, and a plain Ok box reports Ok.
    return buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
  }
  bool OpenFileDialog(FileDialogRequest&) override { return false; }
  bool SaveFileDialog(FileDialogRequest&) override { return false; }
  bool OpenWithDesktop(const std::string&) override { return false; }
  void ProcessMessages() override {}
};

StderrPrompts g_default;
Prompts* g_current = &g_default;

}  // namespace

std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

DialogStart StartOfDialog(const FileDialogRequest& request, const std::string& lastFolder,
                          const std::string& pictures, const std::string& home) {
  auto isFolder = [](const std::string& f) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as not a folder instead of throwing.
    return !f.empty() && std::filesystem::is_directory(f, ec);
  };
  DialogStart start;
  if (isFolder(request.folder))
    start.folder = request.folder;
  else if (isFolder(lastFolder))
    start.folder = lastFolder;
  else if (isFolder(pictures))
    start.folder = pictures;
  else
    start.folder = home;
  const std::string proposedIn = FolderOf(request.fileName);
  // For example, "/a/b/x.png" with start folder "/a/b" keeps "x.png", while "/c/x.png" leaves the
  // name empty; a bare "x.png" has an empty folder and is kept.
  if (proposedIn.empty() || proposedIn == start.folder)
    start.name = std::filesystem::path(request.fileName).filename().string();
  return start;
}

Prompts& CurrentPrompts() { return *g_current; }

void SetPrompts(Prompts* prompts) { g_current = prompts ? prompts : &g_default; }

}  // namespace mv
