// Reading and writing image files for the loader frame, in the node pixel
// layout. This header is plain standard C++; the codecs behind it are Qt's
// image I/O, libjpeg-turbo and libpng.
//
// Every reader trusts nothing in the file: the format is judged by the
// content, the size is checked before any pixel is decoded, and any broken,
// truncated or hostile file gives a failure, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ColumnConvert.h"
#include "MvPlugin.h"

namespace mv::loaders {

enum class FileFormat : std::uint8_t { Png, Jpeg, Bmp, Gif, Tiff, WebP, Tga, Pnm };

/// A set of formats, one bit per FileFormat.
using FormatSet = unsigned;
constexpr FormatSet Only(FileFormat f) { return 1u << static_cast<unsigned>(f); }
inline constexpr FormatSet kEveryFormat = (1u << 8) - 1;

/// Largest image accepted: 2^28 pixels (1 GiB in the node layout).
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
/// Largest single allocation a decoder may make, in MiB.
inline constexpr int kAllocationLimitMb = 1024;

/// The format a file's first bytes announce. TGA has no signature and is
/// never reported here.
std::optional<FileFormat> SniffFormat(const std::uint8_t* head, std::size_t size);

/// Where a reader puts the pixels: Prepare is called once, after the file has
/// been decoded far enough to be known good, with the final (oriented) size,
/// and returns the columns to fill, or null to give up. The reader notes on
/// the target what the file lost on the way into the node.
class PixelTarget {
 public:
  virtual PixelColumns Prepare(int width, int height) = 0;
  /// `done` of `total` source rows are stored. false: stop (the load fails).
  virtual bool Progress(int /*done*/, int /*total*/) { return true; }

  bool reducedDepth = false;    ///< samples deeper than 8 bits were rounded to 8
  bool flattenedAlpha = false;  ///< some pixel was not opaque and was laid over white

 protected:
  ~PixelTarget() = default;
};

/// Watches a writer: told how far it got, it answers whether to go on.
class WriteMonitor {
 public:
  /// `done` of `total` rows are out. Returns the node's columns to go on
  /// reading from (they may have moved while the host processed messages),
  /// or null to stop: the export was cancelled or the node changed.
  virtual PixelColumns Progress(int done, int total) = 0;
  /// A writer whose codec runs on worker threads asks only this, from any
  /// thread: the user asked to stop.
  virtual bool Cancelled() = 0;

 protected:
  ~WriteMonitor() = default;
};

enum class PngLevel : std::uint8_t { Fast, Normal, Best };
enum class TiffScheme : std::uint8_t { None, Lzw, Deflate };

/// The export options of every format (see MvLoaderOptions.h for the text).
struct WriteOptions {
  int jpegQuality = 92;
  bool jpegSubsample = false;  ///< 4:2:0 instead of 4:4:4
  bool webpLossless = false;
  int webpQuality = 90;
  PngLevel png = PngLevel::Normal;
  TiffScheme tiff = TiffScheme::None;
};

/// Reads "key=value" lines for a loader writing `format` into `options`
/// (starting from the defaults). Unknown keys are ignored; a known key with a
/// bad value gives false and leaves the defaults.
bool ParseWriteOptions(const std::string& text, FileFormat format, WriteOptions& options);

enum class ReadResult {
  Failed,  ///< nothing usable; the target may have been prepared
  Loaded,
  Damaged  ///< loaded, but the decoder had to repair corrupt data
};

/// The file is a regular file, in one of `accepted`, with a plausible header
/// and a size within the limits. Decodes no pixels.
bool CanReadImage(const std::string& path, FormatSet accepted);

/// Decodes the file into `target`, applying the file's orientation, laying
/// alpha over white and reducing deeper samples to 8 bits.
ReadResult ReadImage(const std::string& path, FormatSet accepted, PixelTarget& target);

/// Writes width x height pixels to `path` in `format` (Png, Jpeg, Bmp, Tiff or
/// WebP) with `options`. The file appears only once it is complete; a failure
/// or a stop asked by `monitor` (may be null) leaves no file behind.
bool WriteImage(const std::string& path, FileFormat format, PixelColumns columns, int width, int height,
                const WriteOptions& options = {}, WriteMonitor* monitor = nullptr);

}  // namespace mv::loaders
