/*
 * Turns the text of command-line options into Action and ChainStep values, checking syntax only.
 * ParseAction dispatches on the action kind. It splits the value at colons with SplitFirst, reads
 * numbers with ParseIndex and ParseMask, and makes paths absolute with ResolvePath. Every
 * rejection goes through Bad, which throws ArgumentError with "option value: reason". ParseChain
 * applies the same mask rules to each comma-separated entry of a batch chain.
 */
#include "Arguments.h"

#include <cctype>
#include <charconv>

#include "MvText.h"

namespace mv::cli {

namespace fs = std::filesystem;

// Gives "--undo" when there is no argument and "--mask 0:1:5" when there is one.
std::string Action::Label() const { return Argument.empty() ? Option : Option + " " + Argument; }

std::optional<int> ParseIndex(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only ASCII digits pass, so signs, spaces and "+1" are rejected before from_chars sees them.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow, so "2147483648" yields nullopt instead of a wrapped value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> ParseMask(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A number is tried first: "5" gives 5, and "8" fails because it does not fit three bits. Mixed
  // text such as "1r" fails as a number and then fails on the digit below.
  if (auto n = ParseIndex(text)) {
    if (*n > 7) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
  }
  std::uint8_t mask = 0;
  for (char c : text) {
    std::uint8_t bit = 0;
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'r': bit = 1; break;
      case 'g': bit = 2; break;
      case 'b': bit = 4; break;
      default: return std::nullopt;
    }
    // A repeated letter is rejected, so "rr" fails, while "rB" gives 1|4 = 5.
    if (mask & bit) return std::nullopt;
    mask |= bit;
  }
  return mask;
}

fs::path ResolvePath(const std::string& value, const fs::path& base) {
  fs::path p(value);
  // lexically_normal collapses "." and "a/.." on the path text alone, without touching the disk.
  return (p.is_absolute() ? p : base / p).lexically_normal();
}

namespace {

// Splits at the first ':'; false when there is none.
bool SplitFirst(std::string_view text, std::string_view& head, std::string_view& tail) {
  // Only the first colon counts, so the tail may contain more colons: "0:C:/x.png" splits into "0"
  // and "C:/x.png".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  head = text.substr(0, colon);
  tail = text.substr(colon + 1);
  return true;
}

[[noreturn]] void Bad(const std::string& option, const std::string& value, const std::string& why) {
  throw ArgumentError(option + " " + value + ": " + why);
}

int NodeOf(std::string_view text, const std::string& option, const std::string& value, const char* what = "NODE") {
  auto n = ParseIndex(text);
  // NodeOf and PositionOf differ only in the wording of the message; both accept any non-negative
  // int.
  if (!n) Bad(option, value, std::string(what) + " must be a node index (0, 1, ...), not '" + std::string(text) + "'");
  return *n;
}

int PositionOf(std::string_view text, const std::string& option, const std::string& value, const char* what = "K") {
  auto n = ParseIndex(text);
  if (!n) Bad(option, value, std::string(what) + " must be a chain position (0, 1, ...), not '" + std::string(text) + "'");
  return *n;
}

}  // namespace

Action ParseAction(ActionKind kind, const std::string& option, const std::string& value, const fs::path& base) {
  Action a;
  a.Kind = kind;
  a.Option = option;
  a.Argument = value;
  std::string_view head, tail;
  switch (kind) {
    case ActionKind::Open:
    case ActionKind::Add:
    case ActionKind::Save:
      if (value.empty()) Bad(option, value, "a file name is needed");
      a.Path = ResolvePath(value, base);
      break;
    case ActionKind::Filter:
      if (!SplitFirst(value, head, tail)) Bad(option, value, "expected NODE:ID");
      a.Node = NodeOf(head, option, value);
      if (tail.empty()) Bad(option, value, "the filter identifier is empty");
      // Everything after the first colon is the identifier, including any further colons. It is
      // converted from UTF-8 to CP1251 bytes.
      a.Identifier = Utf8ToCp1251(tail);
      break;
    case ActionKind::Mask: {
      std::string_view k, mask;
      // Two splits, so "0:1:rg" gives Node 0, Second 1 and Value 3.
      if (!SplitFirst(value, head, tail) || !SplitFirst(tail, k, mask)) Bad(option, value, "expected NODE:K:MASK");
      a.Node = NodeOf(head, option, value);
      a.Second = PositionOf(k, option, value);
      auto m = ParseMask(mask);
      if (!m) Bad(option, value, "MASK must be 0..7 or letters of 'rgb', not '" + std::string(mask) + "'");
      a.Value = *m;
      break;
    }
    case ActionKind::RemoveFilter: {
      if (!SplitFirst(value, head, tail)) Bad(option, value, "expected NODE:K");
      a.Node = NodeOf(head, option, value);
      a.Second = PositionOf(tail, option, value);
      break;
    }
    case ActionKind::MoveFilter: {
      std::string_view k, to;
      if (!SplitFirst(value, head, tail) || !SplitFirst(tail, k, to)) Bad(option, value, "expected NODE:K:TO");
      a.Node = NodeOf(head, option, value);
      a.Second = PositionOf(k, option, value);
      a.Value = PositionOf(to, option, value, "TO");
      break;
    }
    case ActionKind::Blend:
      if (!SplitFirst(value, head, tail)) Bad(option, value, "expected A:B");
      a.Node = NodeOf(head, option, value, "A");
      a.Second = NodeOf(tail, option, value, "B");
      break;
    case ActionKind::Ratio: {
      if (!SplitFirst(value, head, tail)) Bad(option, value, "expected NODE:R");
      a.Node = NodeOf(head, option, value);
      auto r = ParseIndex(tail);
      // 0 and 100 are both accepted; "101" and "-1" are rejected.
      if (!r || *r > 100) Bad(option, value, "R must be a ratio 0..100, not '" + std::string(tail) + "'");
      a.Value = *r;
      break;
    }
    case ActionKind::Restore:
    case ActionKind::Delete:
      // The whole value is the node, so "2:3" fails as a node index.
      a.Node = NodeOf(value, option, value);
      break;
    case ActionKind::Export:
      if (!SplitFirst(value, head, tail)) Bad(option, value, "expected NODE:FILE");
      a.Node = NodeOf(head, option, value);
      if (tail.empty()) Bad(option, value, "the file name is empty");
      // A relative export name is resolved against the start directory, like the paths of --open.
      a.Path = ResolvePath(std::string(tail), base);
      break;
    case ActionKind::Info:
    case ActionKind::Batch:
    case ActionKind::ListFilters:
    case ActionKind::Undo:
    case ActionKind::Redo:
      // These kinds store the value as given, without checking it.
      break;
  }
  return a;
}

std::vector<ChainStep> ParseChain(const std::string& value) {
  std::vector<ChainStep> chain;
  if (value.empty()) return chain;  // no filters: the images are converted as they are
  std::string_view rest(value);
  while (true) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    ChainStep step;
    std::string_view id = item, mask;
    // An item with no colon keeps the default mask 7: "F_Blur:rb,F_Shatter" gives masks 5 and 7.
    if (SplitFirst(item, id, mask)) {
      auto m = ParseMask(mask);
      if (!m) Bad("--chain", value, "MASK must be 0..7 or letters of 'rgb', not '" + std::string(mask) + "'");
      step.Mask = *m;
    }
    // A trailing or doubled comma produces an empty item, and that is rejected here.
    if (id.empty()) Bad("--chain", value, "expected ID[:MASK],... with no empty entry");
    step.Identifier = Utf8ToCp1251(id);
    chain.push_back(std::move(step));
    if (comma == std::string_view::npos) break;
    // Dropping the item and its comma leaves the next item at the front of `rest`.
    rest.remove_prefix(comma + 1);
  }
  return chain;
}

}  // namespace mv::cli
