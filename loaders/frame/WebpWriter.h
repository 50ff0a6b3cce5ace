// WebP export through libwebp: lossy (YUV 4:2:0 made here from the node's
// columns, a band at a time) or lossless (the encoder's own ARGB buffer filled
// from the columns). Progress and cancel reach into the encoder through its
// progress hook.
#pragma once

#include "ImageFile.h"
#include "MvPlugin.h"
#include "NativeFile.h"

namespace mv::loaders {

/// The largest width or height a WebP file can hold.
inline constexpr int kWebpMaxSide = 16383;

/// Writes a WebP file to `file`; `quality` 1..100 for the lossy bitstream.
/// `monitor` may be null.
bool WriteWebp(ReplacingFile& file, PixelColumns columns, int width, int height, bool lossless, int quality,
               WriteMonitor* monitor);

}  // namespace mv::loaders
