// "Did you mean ...?" for a mistyped name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::cli {

/// Edit distance (insertions, deletions, substitutions) between `a` and `b`,
/// ignoring the case of ASCII letters.
int EditDistance(std::string_view a, std::string_view b);

/// The name of `names` closest to `typed` when it is close enough to be what
/// was meant (at most a third of its length away, and at least 2 always
/// allowed), otherwise "". Ties go to the earlier name.
std::string ClosestName(std::string_view typed, const std::vector<std::string>& names);

}  // namespace mv::cli
