// Where the program's own files are: its plug-in folder and its help page.
//
// Both are found from the program's own place (/proc/self/exe), never from
// the current directory: a program started from a downloaded or shared folder
// must not run the code that happens to lie there. Two layouts are known:
//
//   the build tree      <dir>/marvolen, <dir>/Plugins/, <dir>/Marvolen.html
//   an installation     <prefix>/bin/marvolen, <prefix>/lib/marvolen/Plugins/,
//                       <prefix>/share/marvolen/Marvolen.html
//
// Nothing here creates anything. No Qt: the program and marvolen-cli share it.
#pragma once

#include <string>

#include <sys/stat.h>

namespace mv {

/// The installed plug-in folder and help page, relative to the prefix.
inline constexpr const char* kInstalledPluginFolder = "lib/marvolen/Plugins";
inline constexpr const char* kInstalledHelpFolder = "share/marvolen";
inline constexpr const char* kHelpPageName = "Marvolen.html";

/// The folder of the running program, read from /proc/self/exe; "" with
/// `error` set when it cannot be read (for example without /proc).
std::string ProgramFolder(std::string& error);

/// The plug-in folder of a program in `programFolder`: "Plugins" beside it,
/// else the installed folder <prefix>/lib/marvolen/Plugins, the prefix being
/// the program folder's parent. The first of the two that exists is the
/// answer, trusted or not (the scan judges that). "" with `error` set when
/// neither exists.
std::string PluginFolderFor(const std::string& programFolder, std::string& error);

/// The plug-in folder of the running program (PluginFolderFor its folder).
std::string FindPluginFolder(std::string& error);

/// The help page of the running program: beside it, else the installed one.
/// When neither exists, the path beside the program (so a message can name it).
std::string FindHelpPage();

/// Why a file or folder may not be trusted to hold code the program runs.
enum class Trust { Trusted, WritableByOthers, ForeignOwner };
/// Judges an entry by its status: writable by group or others, or owned by
/// neither the user nor root, is not trusted.
Trust JudgeTrust(const struct stat& status);

}  // namespace mv
