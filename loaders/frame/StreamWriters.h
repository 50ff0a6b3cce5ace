// Uncompressed formats written straight from the node's columns, a band of
// rows at a time, so an export makes no whole-image copy.
#pragma once

#include "ImageFile.h"
#include "MvPlugin.h"
#include "NativeFile.h"

namespace mv::loaders {

/// A bottom-up 24-bit BMP (BITMAPINFOHEADER, no compression).
bool WriteBmp(ReplacingFile& file, PixelColumns columns, int width, int height, WriteMonitor* monitor = nullptr);

/// A baseline TIFF: 8-bit RGB, one plane, uncompressed strips.
bool WriteTiff(ReplacingFile& file, PixelColumns columns, int width, int height, WriteMonitor* monitor = nullptr);

/// A TIFF with LZW or Deflate strips (horizontal differencing first), through
/// libtiff.
bool WriteCompressedTiff(ReplacingFile& file, PixelColumns columns, int width, int height, TiffScheme scheme,
                         WriteMonitor* monitor = nullptr);

}  // namespace mv::loaders
