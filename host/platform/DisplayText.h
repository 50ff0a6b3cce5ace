// Texts from files, plug-ins and paths as the user sees them: cut to a
// length a window can show.
#pragma once

#include <cstddef>
#include <string>

namespace mv {

/// Longest text from a file or a plug-in shown whole, in characters.
constexpr std::size_t kDisplayTextLimit = 200;

/// `utf8` when it has at most `limit` characters, else its first `limit`
/// characters followed by "…". Never splits a character.
inline std::string CutForDisplay(const std::string& utf8, std::size_t limit = kDisplayTextLimit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (characters++ == limit) return utf8.substr(0, i) + "…";
  }
  return utf8;
}

}  // namespace mv
