// What a batch will do, decided before any image is read: the inputs (folders,
// files, globs, list files), the output name of each (--name), the share of
// this run (--shard) and the inputs to skip (--no-overwrite, --resume).
//
// Nothing here knows the plug-ins: the folder scan is handed a predicate that
// says which names a reading loader takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::cli {

/// One input of the batch.
struct BatchInput {
  std::filesystem::path Path;  // absolute
  /// The path the shard hash and {dir} see: below the folder for a folder's
  /// files ("2024/a.jpg"), the path as given for files, globs and lists.
  std::string Relative;
  /// {dir}: the folder below the scanned folder ("2024"), empty otherwise.
  std::string Dir;
  /// {n}: 1-based position in the whole batch, before sharding.
  int Number = 0;
};

/// --shard K/N: this run takes the inputs whose hash modulo N is K (0 <= K < N).
struct Shard {
  int Index = 0;
  int Count = 1;
};

/// "K/N" with 0 <= K < N <= 1000000, or nothing.
std::optional<Shard> ParseShard(std::string_view text);

/// FNV-1a, 64 bits, over the bytes of `text`: the shard hash. It must never
/// change, or shards of runs made by different versions would overlap.
std::uint64_t Fnv1a64(std::string_view text);

/// The input belongs to the shard: FNV-1a 64 of its relative path modulo N is K.
bool InShard(const BatchInput& input, const Shard& shard);

/// Where the inputs come from, in command-line order.
struct InputSources {
  std::vector<std::string> Items;  // folders, files and globs as given to --batch
  std::string ListFile;            // --from-list: one path a line; "-" is standard input; "" none
  bool Recursive = false;
};

/// Collects the inputs in order: each folder's files that `loadable` accepts,
/// sorted by relative path (with --recursive, its subfolders too, except the
/// folder `skip`, the batch's output); a file as it is; a glob's matches
/// sorted; a list's lines in order (empty lines and lines starting with '#'
/// are skipped; relative lines are taken from `base`). The same file reached
/// twice is taken once. Relative items are taken from `base`. false with
/// `error` naming the item and the system's reason.
bool CollectInputs(const InputSources& sources, const std::filesystem::path& base,
                   const std::function<bool(const std::filesystem::path&)>& loadable,
                   const std::filesystem::path& skip, std::vector<BatchInput>& inputs, std::string& error);

/// Checks a --name template: only {name}, {ext}, {dir} and {n}, and something
/// besides. "" when it is good, otherwise the reason.
std::string CheckNameTemplate(std::string_view pattern);

/// The template used without --name: the input's own name and the output's
/// extension, in the input's subfolder.
inline constexpr const char* kDefaultNameTemplate = "{dir}/{name}.{ext}";

/// The output path, relative to --out, of `input` written in format `ext`
/// (without the dot). {name} is the input's name without its extension, {ext}
/// `ext` or else the input's own extension, {dir} its subfolder, {n} its
/// number. Empty when the result would leave --out (an absolute path, "..")
/// or names no file; `error` says why.
std::filesystem::path ExpandName(std::string_view pattern, const BatchInput& input, const std::string& ext,
                                 std::string& error);

}  // namespace mv::cli
