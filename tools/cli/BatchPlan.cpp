/*
 * Collects the batch's input files and names their outputs. CollectInputs takes the --batch items
 * (files, folders, globs) and then the --from-list lines, passing each to a Collector. The
 * Collector resolves paths against a base folder, drops files reached twice and numbers the inputs
 * in the order they are found. ParseShard and InShard split a batch by hashing each input's
 * relative path. CheckNameTemplate and ExpandName check and expand the --name template through one
 * shared brace walker.
 */
#include "BatchPlan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

#include <glob.h>

namespace mv::cli {

namespace fs = std::filesystem;

std::optional<Shard> ParseShard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<int> {
    // Each side must be 1 to 7 digits with no sign or spaces, so from_chars cannot overflow an
    // int. "2/3" gives {2, 3}; "3/3", "0/0" and "-1/3" are rejected.
    if (s.empty() || s.size() > 7) return std::nullopt;
    int v = 0;
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  };
  auto k = number(text.substr(0, slash)), n = number(text.substr(slash + 1));
  if (!k || !n || *n < 1 || *n > 1000000 || *k >= *n) return std::nullopt;
  return Shard{*k, *n};
}

// Depends only on the bytes of the text, so every process and every run computes the same value
// for a path.
std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool InShard(const BatchInput& input, const Shard& shard) {
  // Hashes Relative, the path as the batch names it, so the split does not depend on the absolute
  // location of the base folder.
  return Fnv1a64(input.Relative) % static_cast<std::uint64_t>(shard.Count) == static_cast<std::uint64_t>(shard.Index);
}

namespace {

bool HasGlobCharacters(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

std::string SystemReason(int error) { return std::strerror(error); }

class Collector {
 public:
  Collector(const fs::path& base, const std::function<bool(const fs::path&)>& loadable, const fs::path& skip,
            std::vector<BatchInput>& out)
      : base_(base), loadable_(loadable), out_(out) {
    std::error_code ec;
    // Canonicalized once, so that AddFolder can compare each subfolder with it.
    if (!skip.empty()) skip_ = fs::weakly_canonical(skip, ec);
  }

  // A file named directly (or by a glob or a list): taken whatever its name.
  bool AddFile(const std::string& given, std::string& error, const std::string& what) {
    const fs::path path = Absolute(given);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Any status error is reported as a missing file.
    if (ec || !fs::exists(status)) {
      error = what + ": no such file or folder: " + SystemReason(ENOENT);
      return false;
    }
    // A named folder is walked like a --batch folder, with the loadable test applied to its files.
    if (fs::is_directory(status)) return AddFolder(path, error, what);
    if (!fs::is_regular_file(status)) {
      error = what + ": not a regular file";
      return false;
    }
    fs::path rel(given);
    // A relative path is kept as given but normalized, so "photos/./a.jpg" becomes "photos/a.jpg".
    // An absolute path is kept whole. Dir stays empty, so {dir} expands to nothing.
    Push(path, (rel.is_absolute() ? path : rel.lexically_normal()).generic_string(), "");
    return true;
  }

  bool AddGlob(const std::string& pattern, std::string& error) {
    const bool relative = !fs::path(pattern).is_absolute();
    const std::string full = relative ? (base_ / pattern).string() : pattern;
    glob_t g{};
    // Relative patterns are matched under base_; GLOB_ERR makes an unreadable folder an error
    // instead of a silent gap.
    const int rc = ::glob(full.c_str(), GLOB_ERR, nullptr, &g);
    std::vector<fs::path> matches;
    for (std::size_t i = 0; rc == 0 && i < g.gl_pathc; ++i) matches.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    if (rc == GLOB_NOMATCH) {
      error = "--batch " + pattern + ": no file matches";
      return false;
    }
    if (rc != 0) {
      error = "--batch " + pattern + ": cannot read the folders it names: " + SystemReason(errno ? errno : EIO);
      return false;
    }
    // Sorted for a stable order. Folders are dropped without a word, and files are taken whatever
    // their names, with no loadable test.
    std::sort(matches.begin(), matches.end());
    for (const auto& m : matches) {
      std::error_code ec;
      if (!fs::is_regular_file(m, ec)) continue;
      const fs::path norm = m.lexically_normal();
      Push(norm, (relative ? norm.lexically_relative(base_) : norm).generic_string(), "");
    }
    return true;
  }

  bool AddFolder(const fs::path& folder, std::string& error, const std::string& what) {
    std::vector<std::pair<std::string, fs::path>> found;  // relative path -> absolute
    std::error_code ec;
    const fs::path root = folder.lexically_normal();
    auto take = [&](const fs::directory_entry& e) {
      std::error_code fileEc;
      if (e.is_regular_file(fileEc) && loadable_(e.path()))
        found.emplace_back(e.path().lexically_relative(root).generic_string(), e.path());
    };
    // In recursive mode the output folder (skip_) is pruned, so results from earlier runs are not
    // taken as inputs.
    if (recursive) {
      fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        if (it->is_directory(dirEc) && !skip_.empty() && fs::weakly_canonical(it->path(), dirEc) == skip_) {
          it.disable_recursion_pending();
          continue;
        }
        take(*it);
      }
    } else {
      for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) take(*it);
    }
    if (ec) {
      error = what + ": cannot read the folder: " + ec.message();
      return false;
    }
    // Sorted by relative path, so the order and the {n} numbers do not depend on the order the
    // directory lists its entries. Each file's subfolder becomes its Dir, used by {dir}.
    std::sort(found.begin(), found.end());
    for (const auto& [rel, path] : found) {
      const std::string dir = fs::path(rel).parent_path().generic_string();
      Push(path, rel, dir);
    }
    return true;
  }

  bool recursive = false;

 private:
  fs::path Absolute(const std::string& given) const {
    fs::path p(given);
    return (p.is_absolute() ? p : base_ / p).lexically_normal();
  }

  void Push(const fs::path& path, const std::string& relative, const std::string& dir) {
    std::error_code ec;
    // Duplicates are found by canonical path, falling back to the path as given. A file named
    // twice keeps its first place.
    fs::path key = fs::weakly_canonical(path, ec);
    if (ec) key = path;
    if (!seen_.insert(key.string()).second) return;  // the same file reached twice
    BatchInput in;
    in.Path = path;
    in.Relative = relative;
    in.Dir = dir;
    // 1-based, counting only the inputs kept, so {n} has no gaps.
    in.Number = static_cast<int>(out_.size()) + 1;
    out_.push_back(std::move(in));
  }

  fs::path base_;
  const std::function<bool(const fs::path&)>& loadable_;
  fs::path skip_;
  std::vector<BatchInput>& out_;
  std::set<std::string> seen_;
};

}  // namespace

bool CollectInputs(const InputSources& sources, const fs::path& base, const std::function<bool(const fs::path&)>& loadable,
                   const fs::path& skip, std::vector<BatchInput>& inputs, std::string& error) {
  inputs.clear();
  Collector c(base, loadable, skip, inputs);
  c.recursive = sources.Recursive;
  for (const auto& item : sources.Items) {
    std::error_code ec;
    const fs::path p = fs::path(item).is_absolute() ? fs::path(item) : base / item;
    // An item containing *, ? or [ is treated as a glob only when no file of that exact name
    // exists, so a file literally named "a[1].jpg" is still taken as a file.
    if (HasGlobCharacters(item) && !fs::exists(p, ec)) {
      if (!c.AddGlob(item, error)) return false;
    } else if (!c.AddFile(item, error, "--batch " + item)) {
      return false;
    }
  }
  if (!sources.ListFile.empty()) {
    std::ifstream file;
    std::istream* in = &std::cin;
    // "-" reads the list from standard input; any other name is resolved against base.
    if (sources.ListFile != "-") {
      const fs::path listPath = fs::path(sources.ListFile).is_absolute() ? fs::path(sources.ListFile) : base / sources.ListFile;
      file.open(listPath, std::ios::binary);
      if (!file) {
        error = "--from-list " + sources.ListFile + ": cannot read the list: " + SystemReason(errno ? errno : ENOENT);
        return false;
      }
      in = &file;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(*in, line)) {
      ++lineNumber;
      // Strips a trailing carriage return, so lists with CRLF line ends work.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Blank and '#' lines are skipped but still counted, so line numbers in errors match the
      // file.
      if (line.empty() || line[0] == '#') continue;
      if (!c.AddFile(line, error, "--from-list " + sources.ListFile + ", line " + std::to_string(lineNumber) + " (" + line + ")"))
        return false;
    }
  }
  return true;
}

namespace {

// Calls `text` for the literal runs of `pattern` and `field` for each {...};
// false when a brace is left open.
template <class Text, class Field>
bool WalkTemplate(std::string_view pattern, Text text, Field field) {
  // "{n}-{name}.png" gives text(""), field("n"), text("-"), field("name"), text(".png"). A '}'
  // with no '{' before it is plain text.
  std::size_t i = 0;
  while (i < pattern.size()) {
    const auto open = pattern.find('{', i);
    if (open == std::string_view::npos) {
      text(pattern.substr(i));
      break;
    }
    text(pattern.substr(i, open - i));
    const auto close = pattern.find('}', open);
    if (close == std::string_view::npos) return false;
    field(pattern.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return true;
}

}  // namespace

std::string CheckNameTemplate(std::string_view pattern) {
  std::string bad;
  // Becomes true on the first field or the first non-empty literal text.
  bool any = false;
  const bool closed = WalkTemplate(
      pattern, [&](std::string_view t) { any = any || !t.empty(); },
      [&](std::string_view f) {
        any = true;
        // Only the first unknown field is kept for the message.
        if (f != "name" && f != "ext" && f != "dir" && f != "n" && bad.empty()) bad = std::string(f);
      });
  if (!closed) return "a '{' is not closed";
  if (!bad.empty()) return "unknown field {" + bad + "} (known: {name}, {ext}, {dir}, {n})";
  if (!any) return "the template is empty";
  return "";
}

fs::path ExpandName(std::string_view pattern, const BatchInput& input, const std::string& ext, std::string& error) {
  const fs::path own = input.Path.filename();
  std::string ownExt = own.extension().string();
  // The input's own extension without its dot, used for {ext} when no --format was given.
  if (!ownExt.empty()) ownExt.erase(0, 1);
  // An input at the top has no subfolder: "{dir}/" then stands for nothing.
  std::string patternText(pattern);
  // For a top-level input, the default "{dir}/{name}.{ext}" becomes "{name}.{ext}", not "/a.png",
  // which would be rejected as absolute.
  if (input.Dir.empty())
    for (std::size_t at; (at = patternText.find("{dir}/")) != std::string::npos;) patternText.erase(at, 6);
  std::string out;
  WalkTemplate(
      patternText, [&](std::string_view t) { out += t; },
      [&](std::string_view f) {
        if (f == "name") out += own.stem().string();
        else if (f == "ext") out += ext.empty() ? ownExt : ext;
        else if (f == "dir") out += input.Dir;
        else if (f == "n") out += std::to_string(input.Number);
      });
  fs::path p = fs::path(out).lexically_normal();
  // The name must be relative, must not climb out (checked after normalizing), and must end in a
  // file name. "../a.png" leaves the folder, and "x/.." normalizes to ".", which names no file.
  if (p.is_absolute() || out.empty()) {
    error = "the name '" + out + "' is not a path inside the output folder";
    return {};
  }
  for (const auto& part : p)
    if (part == "..") {
      error = "the name '" + out + "' leaves the output folder";
      return {};
    }
  if (!p.has_filename() || p.filename() == ".") {
    error = "the name '" + out + "' names no file";
    return {};
  }
  return p;
}

}  // namespace mv::cli
