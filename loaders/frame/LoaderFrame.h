// The common frame of our loader plug-ins. A loader library is one table row
// and the exported entry point:
//
//   #include "LoaderFrame.h"
//   namespace {
//   constexpr mv::loaders::LoaderInfo kInfo{"L_PNG", "Изображение PNG", "*.png", false, true,
//                                            mv::loaders::Only(mv::loaders::FileFormat::Png),
//                                            mv::loaders::FileFormat::Png};
//   }
//   MV_EXPORT MvPlugin* PluginEntry(MvServices* s) { return mv::loaders::MakeLoader(s, kInfo); }
//   MV_LOADER_OPTIONS_EXPORT
//
// The frame gives the constant answers, reads files into the node the host
// names (through SetImage, then the node's live columns) and writes a node's
// current image out with the options the host set (MvLoaderOptions.h). Both
// directions report progress through entries 43-46 and stop when the host
// asks; what a file lost on loading is reported to the user. Nothing throws
// out of it.
#pragma once

#include "ImageFile.h"
#include "MvLoaderOptions.h"
#include "MvPlugin.h"

namespace mv::loaders {

struct LoaderInfo {
  const char* identifier;  ///< GetIdentifier, ASCII
  const char* name;        ///< GetName, UTF-8 (handed out as CP1251)
  const char* mask;        ///< GetFileMask
  bool canLoad;            ///< offered in the open dialog
  bool canSave;            ///< offered in the export dialog
  FormatSet reads;         ///< formats CanLoadFile and LoadImage accept
  FileFormat writes;       ///< format SaveImage writes (when canSave)
};

/// Keeps `services` for the library (its one global) and makes the loader
/// object, or returns null when it cannot be made. `info` must outlive it.
MvPlugin* MakeLoader(MvServices* services, const LoaderInfo& info);

/// The body of the library's PluginSetOptions: keeps `options` for the next
/// SaveImage and `host` for the life of the library.
bool SetOptions(const char* options, const MvLoaderHostCalls* host);

/// What a file lost on loading, each after "Файл NAME: " (UTF-8), joined by ", ".
inline constexpr const char* kReducedDepthText = "16 бит на канал сведены к 8";
inline constexpr const char* kFlattenedAlphaText = "прозрачность заменена белым";
inline constexpr const char* kDamagedFileText = "данные повреждены, часть изображения может быть искажена";

/// "Файл NAME: what, what" for the file at `path` (UTF-8).
std::string LossText(const std::string& path, bool reducedDepth, bool flattenedAlpha, bool damaged);

/// How long that text stays before the idle text returns, in milliseconds.
inline constexpr int kStatusDelayMs = 4000;

}  // namespace mv::loaders

/// Exports the library's PluginSetOptions; put after PluginEntry.
#define MV_LOADER_OPTIONS_EXPORT                                                      \
  MV_EXPORT bool PluginSetOptions(const char* options, const MvLoaderHostCalls* host) { \
    return mv::loaders::SetOptions(options, host);                                     \
  }
