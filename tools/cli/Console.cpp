/*
 * Writes the host's message boxes and status text as lines on standard error, each starting
 * "marvolen-cli: ", and draws batch progress. ConsolePrompts answers every box with no user
 * present: a YesNoCancel question gets Cancel, a YesNo question gets No, and anything else gets
 * Ok. BatchProgress works in one of two ways. On a terminal it redraws a single bar line in place.
 * Otherwise it prints one numbered line per finished file. It expects Begin and End for each file,
 * then Finish once to close the bar's line.
 */
#include "Console.h"

#include <algorithm>

namespace mv::cli {

void PrintError(const std::string& text) {
  std::fprintf(stderr, "marvolen-cli: %s\n", text.c_str());
  std::fflush(stderr);
}

MessageResult ConsolePrompts::ShowMessage(const std::string& text, MessageIcon, MessageButtons buttons, void*) {
  ++Shown;
  PrintError(text);
  if (buttons == MessageButtons::YesNoCancel) return MessageResult::Cancel;
  return buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
}

void ConsoleWindow::ShowStatus(const std::string& text, int) { Status(text); }

void ConsoleWindow::Status(const std::string& text) {
  if (!verbose_ || text.empty()) return;
  std::fprintf(stderr, "marvolen-cli: %s\n", text.c_str());
  std::fflush(stderr);
}

BatchProgress::BatchProgress(int total, bool terminal, std::FILE* out)
    : total_(std::max(total, 0)), terminal_(terminal), out_(out) {}

void BatchProgress::DrawBar(int done, const std::string& name) {
  constexpr int kWidth = 30;
  // With a total of 10 and done at 3, 3*30/10 gives 9 '#' and 21 '.'. A total of 0 draws the bar
  // full.
  const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  // "\r" returns to the line's start, "\033[K" clears what the last draw left.
  std::fprintf(out_, "\r\033[K[%s] %d/%d %s", bar.c_str(), done, total_, name.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void BatchProgress::Begin(int index, const std::string& name) {
  if (terminal_) DrawBar(index, name);
}

void BatchProgress::End(int index, const std::string& name, const std::string& failure) {
  if (terminal_) {
    if (!failure.empty()) {
      // A failure stays on screen above the bar.
      std::fprintf(out_, "\r\033[K%s: %s\n", name.c_str(), failure.c_str());
      drawn_ = false;
    }
    // The bar counts this file as finished. After the last file it reads "done" instead of a name.
    DrawBar(index + 1, index + 1 < total_ ? std::string() : std::string("done"));
    return;
  }
  if (failure.empty())
    std::fprintf(out_, "[%d/%d] %s: ok\n", index + 1, total_, name.c_str());
  else
    std::fprintf(out_, "[%d/%d] %s: failed: %s\n", index + 1, total_, name.c_str(), failure.c_str());
  std::fflush(out_);
}

void BatchProgress::Finish() {
  // Only a drawn bar leaves the cursor mid-line, so plain per-line output and an empty batch get
  // no extra blank line.
  if (terminal_ && drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace mv::cli
