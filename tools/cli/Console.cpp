#include "Console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mv::cli {
namespace {
bool quiet = false;
}  // namespace

void SetQuiet(bool q) { quiet = q; }
bool Quiet() { return quiet; }

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (U+009B starts a terminal command).
      const auto d = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[d >> 4];
      out += kHex[d & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string NotAFileReason(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string("no such file: ") + std::strerror(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a named pipe (FIFO), not a file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  return "is not a regular file";
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "marvolen-cli: %s\n", Printable(text).c_str());
  std::fflush(stderr);
}

void PrintErrorLines(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    std::fprintf(stderr, "%s%s\n", i == 0 ? "marvolen-cli: " : "", Printable(lines[i]).c_str());
  std::fflush(stderr);
}

MessageResult ConsolePrompts::ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons, void*) {
  ++Shown;
  if (!quiet || icon == MessageIcon::Error) PrintError(text);
  if (buttons == MessageButtons::YesNoCancel) return MessageResult::Cancel;
  return buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
}

void ConsoleWindow::ShowStatus(const std::string& text, int) { Status(text); }

void ConsoleWindow::Status(const std::string& text) {
  if (!verbose_ || text.empty()) return;
  std::fprintf(stderr, "marvolen-cli: %s\n", Printable(text).c_str());
  std::fflush(stderr);
}

BatchProgress::BatchProgress(int total, bool terminal, std::FILE* out)
    : total_(std::max(total, 0)), terminal_(terminal), out_(out) {}

void BatchProgress::DrawBar(int done, const std::string& name) {
  constexpr int kWidth = 30;
  const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  // "\r" returns to the line's start, "\033[K" clears what the last draw left.
  std::fprintf(out_, "\r\033[K[%s] %d/%d %s", bar.c_str(), done, total_, Printable(name).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void BatchProgress::Begin(int index, const std::string& name) {
  if (terminal_ && !quiet) DrawBar(index, name);
}

void BatchProgress::End(int index, const std::string& name, const std::string& failure) {
  if (quiet) {
    if (!failure.empty()) PrintError(name + ": " + failure);
    return;
  }
  if (terminal_) {
    if (!failure.empty()) {
      // A failure stays on screen above the bar.
      std::fprintf(out_, "\r\033[K%s: %s\n", Printable(name).c_str(), Printable(failure).c_str());
      drawn_ = false;
    }
    DrawBar(index + 1, index + 1 < total_ ? std::string() : std::string("done"));
    return;
  }
  if (failure.empty())
    std::fprintf(out_, "[%d/%d] %s: ok\n", index + 1, total_, Printable(name).c_str());
  else
    std::fprintf(out_, "[%d/%d] %s: failed: %s\n", index + 1, total_, Printable(name).c_str(),
                 Printable(failure).c_str());
  std::fflush(out_);
}

void BatchProgress::Finish() {
  if (terminal_ && drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace mv::cli
