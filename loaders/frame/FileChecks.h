// Structure checks for formats whose Qt readers accept a file that ends too
// early and hand back a partly filled image: the file must hold all the
// pixel data its header announces. Plain standard C++ over a descriptor.
#pragma once

#include <cstdint>

#include "ImageFile.h"

namespace mv::loaders {

/// false when `fd` (a regular file, read with pread, offset untouched) ends
/// before the pixel data of its first image does. Formats whose readers
/// refuse such files themselves always pass.
bool HoldsWholeImage(FileFormat format, int fd);

/// Images up to this many pixels cost little enough to be read whatever the
/// file's size.
inline constexpr std::int64_t kFreePixels = std::int64_t(1) << 24;

/// false when a file of `fileBytes` bytes cannot hold the pixels of a
/// width x height image: a tiny file announcing a huge image is refused
/// before the image is made. Each format's bound is the most pixels its
/// coding can express per byte (deflate in PNG and TIFF, the smallest code
/// per 8 x 8 block in JPEG, the longest run in RLE BMP); for WebP and GIF,
/// whose codes can be near empty, a bound no photograph or drawing comes near.
/// Images up to kFreePixels always pass.
bool CanHoldPixels(FileFormat format, std::int64_t width, std::int64_t height, std::uint64_t fileBytes);

}  // namespace mv::loaders
