// PNG export straight from the node's columns: 8-bit RGB rows, filtered a band
// at a time and deflated with zlib on every core, the bands' streams joined
// into the one zlib stream the file holds.
#pragma once

#include "ImageFile.h"
#include "MvPlugin.h"
#include "NativeFile.h"

namespace mv::loaders {

/// The row filters of the PNG format; Adaptive picks one per row.
enum class PngFilter : std::uint8_t { None, Sub, Up, Average, Paeth, Adaptive };

/// What a compression level means.
struct PngSettings {
  int zlibLevel;
  int strategy;  ///< a zlib strategy (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE ...)
  PngFilter filter;
  int alsoTryLevel = 0;  ///< when not 0: each band also deflated at this level (default strategy), the smaller kept
};

/// The settings behind each level of the export options.
PngSettings SettingsFor(PngLevel level);

/// Writes a PNG file to `file`. `monitor` may be null.
bool WritePng(ReplacingFile& file, PixelColumns columns, int width, int height, const PngSettings& settings,
              WriteMonitor* monitor);

}  // namespace mv::loaders
