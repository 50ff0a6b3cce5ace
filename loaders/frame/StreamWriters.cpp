/*
 * Writes a node's current image as BMP, uncompressed TIFF or compressed TIFF. The BMP and plain
 * TIFF writers build their headers by hand in a Bytes buffer and then stream the pixels, loading
 * kBandRows rows at a time from the node's columns through RowLoad. The compressed TIFF writer
 * hands the header and the rows to libtiff instead. After every band, each writer calls GoOn: a
 * null result from the monitor stops the write, and otherwise the row loader is reattached to the
 * columns it returns.
 */
#include "StreamWriters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

#include "ColumnConvert.h"

namespace mv::loaders {
namespace {

// Little-endian fields into a byte buffer.
class Bytes {
 public:
  explicit Bytes(std::size_t reserve) { data_.reserve(reserve); }
  // Low byte first and only the low 16 bits kept: 0x1234 becomes 34 12.
  void U16(unsigned v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    data_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // Two U16 calls, low half first: 54 becomes 36 00 00 00.
  void U32(std::uint32_t v) {
    U16(v & 0xFFFFu);
    U16(v >> 16);
  }
  void Raw(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) data_.push_back(static_cast<std::uint8_t>(s[i]));
  }
  std::size_t size() const { return data_.size(); }
  const std::uint8_t* data() const { return data_.data(); }

 private:
  std::vector<std::uint8_t> data_;
};

// Tells the monitor how far the writer got; false: stop.
bool GoOn(WriteMonitor* monitor, RowLoad& rows, int done, int total) {
  // Without a monitor the write simply runs to the end.
  if (!monitor) return true;
  PixelColumns fresh = monitor->Progress(done, total);
  if (!fresh) return false;
  // The host may run other code and change the node while Progress runs, so later rows must come
  // from the columns it just returned.
  rows.Reattach(fresh);
  return true;
}

}  // namespace

bool WriteBmp(ReplacingFile& file, PixelColumns columns, int width, int height, WriteMonitor* monitor) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  const std::uint64_t rowBytes = (std::uint64_t(width) * 3 + 3) & ~std::uint64_t(3);
  const std::uint64_t imageBytes = rowBytes * std::uint64_t(height);
  // The file size field in the header is 32-bit, so the 54-byte header plus the pixels must fit in
  // it.
  if (width <= 0 || height <= 0 || 54 + imageBytes > 0xFFFFFFFFull) return false;

  Bytes header(54);
  header.Raw("BM", 2);
  header.U32(static_cast<std::uint32_t>(54 + imageBytes));
  header.U32(0);   // reserved
  header.U32(54);  // pixel data offset
  header.U32(40);  // BITMAPINFOHEADER
  header.U32(static_cast<std::uint32_t>(width));
  header.U32(static_cast<std::uint32_t>(height));  // positive: rows bottom-up
  header.U16(1);                                   // planes
  header.U16(24);                                  // bits per pixel
  header.U32(0);                                   // BI_RGB
  header.U32(static_cast<std::uint32_t>(imageBytes));
  // These are pixels per metre, the unit BMP uses.
  header.U32(2835);  // 72 dots per inch
  header.U32(2835);
  header.U32(0);  // colours used
  header.U32(0);  // important colours
  if (!file.WriteAll(header.data(), header.size())) return false;

  RowLoad rows(columns, width, height);
  std::vector<std::uint8_t> band(rowBytes * kBandRows, 0);  // row padding stays zero
  const auto stride = static_cast<std::ptrdiff_t>(rowBytes);
  // top counts down from the height, so the first band written holds the image's last rows, as a
  // bottom-up BMP needs.
  for (int top = height; top > 0;) {
    const int n = std::min(kBandRows, top);
    top -= n;
    // Rows top .. top + n - 1, laid out last row first.
    rows.Load(top, n, RowFormat::Bgr24, band.data() + stride * (n - 1), -stride);
    if (!file.WriteAll(band.data(), rowBytes * std::size_t(n))) return false;
    // height - top is the number of rows already written: height 10 and top 4 gives 6.
    if (!GoOn(monitor, rows, height - top, height)) return false;
  }
  return true;
}

bool WriteTiff(ReplacingFile& file, PixelColumns columns, int width, int height, WriteMonitor* monitor) {
  if (width <= 0 || height <= 0) return false;
  const std::uint64_t rowBytes = std::uint64_t(width) * 3;
  const std::uint32_t rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>((256u << 10) / rowBytes, 1, std::uint64_t(height)));
  // The strip count rounds up: height 200 with 87 rows per strip gives 3 strips.
  const std::uint32_t strips = static_cast<std::uint32_t>((std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip);

  constexpr unsigned kEntries = 13;
  // The 8-byte header, the entry count, 13 entries of 12 bytes and the next-IFD offset make 170
  // bytes. The bits-per-sample values then sit at 170, the resolutions at 176 and 184, and the
  // arrays from 192.
  const std::uint32_t ifdEnd = 8 + 2 + kEntries * 12 + 4;
  const std::uint32_t bitsAt = ifdEnd;       // 3 SHORT
  const std::uint32_t xResAt = bitsAt + 6;   // RATIONAL
  const std::uint32_t yResAt = xResAt + 8;   // RATIONAL
  const std::uint32_t offsetsAt = yResAt + 8;
  // With a single strip, its offset and byte count fit in the entries' own value fields, so no
  // arrays are written.
  const std::uint32_t countsAt = offsetsAt + (strips > 1 ? 4 * strips : 0);
  const std::uint32_t dataAt = countsAt + (strips > 1 ? 4 * strips : 0);
  // Every offset in the file is 32-bit, so the header plus all the pixel bytes must fit below 4
  // GB.
  if (std::uint64_t(dataAt) + rowBytes * std::uint64_t(height) > 0xFFFFFFFFull) return false;

  Bytes head(dataAt);
  head.Raw("II*\0", 4);
  head.U32(8);
  head.U16(kEntries);
  auto entry = [&head](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    head.U16(tag);
    head.U16(type);
    head.U32(count);
    if (type == 3 && count == 1) {  // one SHORT sits in the low half of the value field
      head.U16(value);
      head.U16(0);
    } else {
      head.U32(value);
    }
  };
  constexpr unsigned kShort = 3, kLong = 4, kRational = 5;
  const std::uint32_t stripBytes = static_cast<std::uint32_t>(rowBytes * rowsPerStrip);
  const std::uint32_t lastStripBytes =
      static_cast<std::uint32_t>(rowBytes * (std::uint64_t(height) - std::uint64_t(rowsPerStrip) * (strips - 1)));
  // The entries go out in ascending tag order, as TIFF requires.
  entry(256, kLong, 1, static_cast<std::uint32_t>(width));
  entry(257, kLong, 1, static_cast<std::uint32_t>(height));
  entry(258, kShort, 3, bitsAt);
  entry(259, kShort, 1, 1);  // no compression
  entry(262, kShort, 1, 2);  // RGB
  entry(273, kLong, strips, strips > 1 ? offsetsAt : dataAt);
  entry(277, kShort, 1, 3);  // samples per pixel
  entry(278, kLong, 1, rowsPerStrip);
  entry(279, kLong, strips, strips > 1 ? countsAt : lastStripBytes);
  entry(282, kRational, 1, xResAt);
  entry(283, kRational, 1, yResAt);
  entry(284, kShort, 1, 1);  // one plane
  entry(296, kShort, 1, 2);  // resolution in inches
  head.U32(0);               // no further image
  for (int i = 0; i < 3; ++i) head.U16(8);
  for (int i = 0; i < 2; ++i) {
    head.U32(72);
    head.U32(1);
  }
  if (strips > 1) {
    // The strips lie back to back from dataAt, each stripBytes long.
    for (std::uint32_t s = 0; s < strips; ++s) head.U32(dataAt + s * stripBytes);
    for (std::uint32_t s = 0; s < strips; ++s) head.U32(s + 1 < strips ? stripBytes : lastStripBytes);
  }
  // The size check confirms that the precomputed offsets match the bytes actually laid out.
  if (head.size() != dataAt || !file.WriteAll(head.data(), head.size())) return false;

  // The strips follow one another, so the rows go out in order.
  RowLoad rows(columns, width, height);
  std::vector<std::uint8_t> band(rowBytes * kBandRows);
  const auto stride = static_cast<std::ptrdiff_t>(rowBytes);
  for (int y = 0; y < height; y += kBandRows) {
    const int n = std::min(kBandRows, height - y);
    rows.Load(y, n, RowFormat::Rgb24, band.data(), stride);
    if (!file.WriteAll(band.data(), rowBytes * std::size_t(n))) return false;
    if (!GoOn(monitor, rows, y + n, height)) return false;
  }
  return true;
}

bool WriteCompressedTiff(ReplacingFile& file, PixelColumns columns, int width, int height, TiffScheme scheme,
                         WriteMonitor* monitor) {
  // A replacing file without a descriptor has nothing to duplicate.
  if (width <= 0 || height <= 0 || file.fd() < 0) return false;
  // libtiff closes the descriptor it is given: hand it a duplicate, so the
  // replacing file keeps its own for the commit.
  const int fd = ::dup(file.fd());
  if (fd < 0) return false;
  TIFF* tif = TIFFFdOpen(fd, "export", "w");
  if (!tif) {
    ::close(fd);
    return false;
  }
  const std::size_t rowBytes = std::size_t(width) * 3;
  const auto rowsPerStrip =
      static_cast<std::uint32_t>(std::clamp<std::size_t>((256u << 10) / rowBytes, 1, std::size_t(height)));
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION,
                         scheme == TiffScheme::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            // zlib's fastest level: on photographs the higher ones cost five
            // times the time for a few per cent (bench/export).
            (scheme != TiffScheme::Deflate || TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1)) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  RowLoad rows(columns, width, height);
  std::vector<std::uint8_t> band(rowBytes * kBandRows);
  // Once ok turns false, the loops stop but the code still reaches TIFFClose, so the duplicate
  // descriptor is released on failure too.
  for (int y = 0; ok && y < height; y += kBandRows) {
    const int n = std::min(kBandRows, height - y);
    rows.Load(y, n, RowFormat::Rgb24, band.data(), static_cast<std::ptrdiff_t>(rowBytes));
    for (int r = 0; ok && r < n; ++r)
      ok = TIFFWriteScanline(tif, band.data() + rowBytes * r, static_cast<std::uint32_t>(y + r), 0) == 1;
    ok = ok && GoOn(monitor, rows, y + n, height);
  }
  // Any failure from the flush counts as a failed write, even though TIFFClose flushes again.
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);  // flushes and closes the duplicate
  return ok;
}

}  // namespace mv::loaders
