/*
 * Writes and reads the batch manifest. ManifestLine renders an entry as one flat JSON object, and
 * ManifestWriter appends these lines and flushes each one. ReadManifest reads them back through
 * FlatJson, a small reader that accepts only flat objects with string and integer values. Lines
 * that do not parse are dropped, and a later line for the same input replaces an earlier one, so
 * the last record of each input wins.
 */
#include "BatchManifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Json.h"

namespace mv::cli {

namespace fs = std::filesystem;

// Keys come in a fixed order; strings are escaped by JsonString, and milliseconds is a bare
// integer.
std::string ManifestLine(const ManifestEntry& e) {
  return "{\"input\": " + JsonString(e.Input) + ", \"output\": " + JsonString(e.Output) +
         ", \"status\": " + JsonString(e.Status) + ", \"error\": " + JsonString(e.Error) +
         ", \"milliseconds\": " + std::to_string(e.Milliseconds) + "}";
}

namespace {

// A reader for the flat objects ManifestLine writes: string and integer values.
class FlatJson {
 public:
  explicit FlatJson(const std::string& text) : s_(text) {}

  // The input and status keys are required. Unknown keys are read and ignored, {} is rejected, and
  // any text after the closing brace fails the parse. Only spaces and tabs count as whitespace.
  bool Parse(ManifestEntry& e) {
    bool input = false, status = false;
    Space();
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return false;
    while (true) {
      std::string key;
      Space();
      if (!String(key)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      if (Peek() == '"') {
        std::string value;
        if (!String(value)) return false;
        if (key == "input") e.Input = value, input = true;
        else if (key == "output") e.Output = value;
        else if (key == "status") e.Status = value, status = true;
        else if (key == "error") e.Error = value;
      } else {
        long long n = 0;
        if (!Integer(n)) return false;
        if (key == "milliseconds") e.Milliseconds = n;
      }
      Space();
      if (Eat('}')) break;
      if (!Eat(',')) return false;
    }
    Space();
    return i_ == s_.size() && input && status;
  }

 private:
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Reads at most 18 digits, so n fits in a long long. A 19th digit fails the number rather than
  // overflowing it.
  bool Integer(long long& n) {
    const bool negative = Eat('-');
    std::size_t digits = 0;
    n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && digits < 18) n = n * 10 + (s_[i_++] - '0'), ++digits;
    if (negative) n = -n;
    return digits > 0 && !(Peek() >= '0' && Peek() <= '9');
  }
  // Raw bytes below 0x20 are rejected, and so is input that ends before the closing quote.
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      switch (s_[i_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          // We write \u only for control characters; anything wider as UTF-8.
          if (v < 0x80) {
            out.push_back(static_cast<char>(v));
          } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
          } else if (v < 0xD800 || v > 0xDFFF) {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
          } else {
            return false;
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // A reference: the text must outlive the reader. ParseManifestLine's temporary reader lives only
  // within the one expression that uses it.
  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace

bool ParseManifestLine(const std::string& line, ManifestEntry& entry) {
  ManifestEntry e;
  // Parses into a local copy, so `entry` is left untouched when the line fails.
  if (!FlatJson(line).Parse(e)) return false;
  entry = std::move(e);
  return true;
}

bool ReadManifest(const fs::path& path, std::map<std::string, ManifestEntry>& entries, std::string& error) {
  std::error_code ec;
  // A missing file is an empty manifest, so --resume on a first run just runs everything.
  if (!fs::exists(path, ec)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the manifest: " + std::string(std::strerror(errno ? errno : EIO));
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    ManifestEntry e;
    if (ParseManifestLine(line, e)) entries[e.Input] = std::move(e);
  }
  return true;
}

ManifestWriter::~ManifestWriter() {
  if (file_) std::fclose(file_);
}

bool ManifestWriter::Open(const fs::path& path, bool append, std::string& error) {
  if (append) {
    // A run stopped in the middle of a line leaves it unfinished: the next
    // line must start on a line of its own.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      // Reads the last byte: lineOpen_ becomes true when the file does not end in '\n', as after a
      // run cut off mid-line. For an empty file the seek fails and lineOpen_ stays false.
      if (std::fseek(f, -1, SEEK_END) == 0) lineOpen_ = std::fgetc(f) != '\n';
      std::fclose(f);
    }
  }
  file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file_) {
    error = "cannot write the manifest: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

bool ManifestWriter::Write(const ManifestEntry& entry) {
  if (!file_) return false;
  std::string line;
  // The break is added once, so the cut-off line stays on its own and fails to parse on its own.
  if (lineOpen_) line.push_back('\n');
  line += ManifestLine(entry);
  line.push_back('\n');
  lineOpen_ = false;
  const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  // Each line is flushed as it is written, so a stopped run keeps every line it wrote.
  return std::fflush(file_) == 0 && ok;
}

}  // namespace mv::cli
