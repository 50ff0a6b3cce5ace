// The batch's manifest: one JSON object a line per input, appended as each
// input ends and flushed at once, so that a run that is stopped leaves the
// record of everything it finished:
//   {"input": "/abs/in.jpg", "output": "/abs/out/in.png", "status": "ok", "error": "", "milliseconds": 41}
// status is "ok", "failed" or "skipped" (--no-overwrite found the output).
// --resume reads it back: an input whose last line says "ok" and whose output
// exists is done.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace mv::cli {

struct ManifestEntry {
  std::string Input;
  std::string Output;
  std::string Status;
  std::string Error;
  long long Milliseconds = 0;
};

/// One manifest line, without the line break.
std::string ManifestLine(const ManifestEntry& entry);

/// Reads a line written by ManifestLine; false for anything else (a line cut
/// short by an interrupted run, a hand edit).
bool ParseManifestLine(const std::string& line, ManifestEntry& entry);

/// The last status of every input named in the manifest at `path`; lines that
/// do not parse are ignored. An absent file is an empty manifest. false with
/// `error` when the file exists but cannot be read.
bool ReadManifest(const std::filesystem::path& path, std::map<std::string, ManifestEntry>& entries, std::string& error);

/// Appends lines to a manifest, each flushed when written.
class ManifestWriter {
 public:
  ManifestWriter() = default;
  ~ManifestWriter();
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;

  /// Opens `path`, emptied first unless `append`. false with `error` set.
  bool Open(const std::filesystem::path& path, bool append, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  /// Writes one line and flushes it; false when the write failed.
  bool Write(const ManifestEntry& entry);

 private:
  std::FILE* file_ = nullptr;
  bool lineOpen_ = false;  // the file (appended to) does not end with a line break
};

}  // namespace mv::cli
