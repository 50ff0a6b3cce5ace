/*
 * Finds the running program's folder from the /proc/self/exe link and derives the plug-in folder
 * and help page from it, trying the folder beside the program first and then the installed layout
 * under that folder's parent. ProgramFolder feeds both lookups, and failures come back as an empty
 * result plus a message in the caller's string. JudgeTrust rates an entry's stat result by its
 * owner and its write bits.
 */
#include "ProgramFiles.h"

#include <filesystem>

#include <unistd.h>

namespace mv {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Parent(const std::string& folder) {
  return std::filesystem::path(folder).parent_path().string();
}

}  // namespace

std::string ProgramFolder(std::string& error) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A link that cannot be read, or that gives a relative target, leaves no folder to build on.
  if (ec || !exe.is_absolute()) {
    error = "cannot find the program's folder (/proc/self/exe: " + (ec ? ec.message() : std::string("not a path")) +
            ")";
    return std::string();
  }
  return exe.parent_path().string();
}

std::string PluginFolderFor(const std::string& programFolder, std::string& error) {
  const std::string beside = programFolder + "/Plugins";
  if (IsDirectory(beside)) return beside;
  // For example, a program in /usr/bin gives the prefix /usr and so /usr/lib/marvolen/Plugins.
  const std::string installed = Parent(programFolder) + "/" + kInstalledPluginFolder;
  if (IsDirectory(installed)) return installed;
  error = "no plug-in folder: neither " + beside + " nor " + installed + " exists";
  return std::string();
}

std::string FindPluginFolder(std::string& error) {
  const std::string program = ProgramFolder(error);
  if (program.empty()) return std::string();
  return PluginFolderFor(program, error);
}

std::string FindHelpPage() {
  std::string error;
  const std::string program = ProgramFolder(error);
  const std::string beside = program + "/" + kHelpPageName;
  // An unknown program folder returns the beside path at once, without checking the installed one.
  if (program.empty() || IsRegularFile(beside)) return beside;
  const std::string installed = Parent(program) + "/" + kInstalledHelpFolder + "/" + kHelpPageName;
  return IsRegularFile(installed) ? installed : beside;
}

Trust JudgeTrust(const struct stat& status) {
  // Root-owned entries pass the owner test. Ownership is checked before the write bits, so an
  // entry that fails both tests reports ForeignOwner.
  if (status.st_uid != ::geteuid() && status.st_uid != 0) return Trust::ForeignOwner;
  if (status.st_mode & (S_IWGRP | S_IWOTH)) return Trust::WritableByOthers;
  return Trust::Trusted;
}

}  // namespace mv
