// JPEG straight between the file and the node layout, through libjpeg-turbo:
// decoded and encoded a band of rows at a time, so no whole-image buffer is
// made besides the node itself.
#pragma once

#include "ColumnConvert.h"
#include "ImageFile.h"

namespace mv::loaders {

/// Decodes the JPEG open on `fd` (read from its start; the caller keeps the
/// descriptor) into `target`, in `orientation`. Damaged: libjpeg repaired
/// corrupt data on the way.
ReadResult ReadJpeg(int fd, Orientation orientation, PixelTarget& target);

/// Writes a baseline JPEG at `quality` to `fd`, with full chroma resolution
/// (4:4:4) or, with `subsample`, chroma halved both ways (4:2:0). `monitor`
/// may be null.
bool WriteJpeg(int fd, PixelColumns columns, int width, int height, int quality, bool subsample,
               WriteMonitor* monitor);

}  // namespace mv::loaders
