/*
 * Suggests a known name for a mistyped one: a case-insensitive edit distance is computed with a
 * single rolling row, and ClosestName keeps the first name within a length-based limit.
 */
#include "Suggest.h"

#include <algorithm>
#include <cctype>

namespace mv::cli {

int EditDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      // The three candidates are deletion (the old row[j], from the row above), insertion
      // (row[j-1]) and substitution or match (the saved diagonal); only ASCII letters compare
      // case-blind.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string ClosestName(std::string_view typed, const std::vector<std::string>& names) {
  // For 9 typed characters, 9/3 = 3 edits are allowed; for 4, 4/3 = 1 is raised to 2. Starting one
  // above the limit means only distances up to it are accepted, and the strict < keeps the earlier
  // name on ties.
  const int allowed = std::max(2, static_cast<int>(typed.size()) / 3);
  std::string best;
  int bestDistance = allowed + 1;
  for (const auto& n : names) {
    const int d = EditDistance(typed, n);
    if (d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  return best;
}

}  // namespace mv::cli
