// Files named by native paths (the bytes the user's system uses), opened
// without any re-encoding of the name.
#pragma once

#include <string>

#include "ReplacingFile.h"

namespace mv::loaders {

/// Opens `path` for reading when it is a regular file. Returns a file
/// descriptor the caller closes, or -1 (missing, unreadable, a folder, a
/// device or a pipe: nothing that could block or never end).
int OpenRegularFile(const std::string& path);

/// A new file that replaces the target only once it is complete (links,
/// modes and temporary names as for every file the program writes).
using ReplacingFile = mv::ReplacingFile;

}  // namespace mv::loaders
