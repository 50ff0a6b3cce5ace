// The codec glue. Qt's image I/O judges and sizes every file and decodes most
// formats; the pixels of JPEG and (non-interlaced) PNG files, the formats that
// matter most for speed, go straight from libjpeg-turbo and libpng into the
// node a band at a time. Uncompressed exports are streamed by our own writers.
#include "ImageFile.h"

#include <array>
#include <cstring>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <unistd.h>

#include "FileChecks.h"
#include "JpegCodec.h"
#include "NativeFile.h"
#include "PngCodec.h"
#include "PngWriter.h"
#include "StreamWriters.h"
#include "WebpWriter.h"

namespace mv::loaders {

namespace {

constexpr int kConvertRows = 64;  // rows per band when Qt must convert a layout first

// Compares the first `n` bytes at offset `at` with `magic`, but only when the peeked bytes reach
// that far, so memcmp never reads past `size`. With 10 bytes peeked, the WebP check of "WEBP" at
// offset 8 needs 12 and gives false.
bool StartsWith(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t n, std::size_t at = 0) {
  return size >= at + n && std::memcmp(head + at, magic, n) == 0;
}

// Names the Qt handler for each format. Open passes this name to the reader with auto-detection
// off, so only that handler is asked. The empty name after the switch is reached only by a value
// outside the listed enumerators.
const char* QtName(FileFormat f) {
  switch (f) {
    case FileFormat::Png: return "png";
    case FileFormat::Jpeg: return "jpeg";
    case FileFormat::Bmp: return "bmp";
    case FileFormat::Gif: return "gif";
    case FileFormat::Tiff: return "tiff";
    case FileFormat::WebP: return "webp";
    case FileFormat::Tga: return "tga";
    case FileFormat::Pnm: return "ppm";  // one handler reads pbm, pgm and ppm
  }
  return "";
}

// Copies each of Qt's three transformation flags on its own. Later, rotate90 alone decides whether
// width and height swap when the target is prepared.
Orientation FromQt(QImageIOHandler::Transformations t) {
  Orientation o;
  o.mirror = t.testFlag(QImageIOHandler::TransformationMirror);
  o.flip = t.testFlag(QImageIOHandler::TransformationFlip);
  o.rotate90 = t.testFlag(QImageIOHandler::TransformationRotate90);
  return o;
}

// The product is taken in 64 bits, so two int sides cannot overflow. 16384 x 16384 is exactly 2^28
// and passes; 20000 x 20000 is 4e8 and fails. Zero or negative sides, as from an unreadable size,
// also fail.
bool WithinLimits(qint64 w, qint64 h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

// A Qt reader over a regular file, its format fixed by the file's first
// bytes: Qt never guesses, so only the decoders we chose ever see the data.
class FileReader {
 public:
  // The order matters: open the regular file, peek at its signature, pick the format, check it
  // against `accepted`, and only then let Qt read the header. Every check before ReadImage decodes
  // a pixel runs here.
  bool Open(const std::string& path, FormatSet accepted) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    // When QFile refuses the descriptor it has not taken it over, so it is closed here. After a
    // successful open, AutoCloseHandle closes it together with file_.
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return false;
    }
    std::uint8_t head[16];
    // peek leaves the position at 0, so Qt and the native codecs still read the file from its
    // first byte.
    const qint64 n = file_.peek(reinterpret_cast<char*>(head), sizeof head);
    if (n <= 0) return false;
    std::optional<FileFormat> sniffed = SniffFormat(head, static_cast<std::size_t>(n));
    // Every file without a known signature is taken as TGA. When `accepted` lacks Tga, the next
    // line refuses it.
    format_ = sniffed ? *sniffed : FileFormat::Tga;  // the one format without a signature
    if (!(accepted & Only(format_))) return false;

    reader_.setDevice(&file_);
    reader_.setFormat(QtName(format_));
    reader_.setAutoDetectImageFormat(false);
    reader_.setAllocationLimit(kAllocationLimitMb);
    reader_.setAutoTransform(false);  // orientation is applied while storing
    // canRead looks at the header only. size() below may be invalid (negative) for a broken
    // header, and WithinLimits then refuses it.
    if (!reader_.canRead()) return false;
    const QSize size = reader_.size();
    // The checks run cheapest first: the pixel count, then the file length against what the format
    // can compress, then a pread scan for truncation on the same descriptor.
    return WithinLimits(size.width(), size.height()) &&
           CanHoldPixels(format_, size.width(), size.height(), static_cast<std::uint64_t>(file_.size())) &&
           HoldsWholeImage(format_, file_.handle());
  }

  FileFormat format() const { return format_; }
  QImageReader& reader() { return reader_; }
  // The descriptor stays owned by file_ and is closed when the FileReader is destroyed. Callers
  // must not close it.
  int fd() const { return file_.handle(); }

 private:
  QFile file_;
  QImageReader reader_;
  FileFormat format_ = FileFormat::Png;
};

// The layout of a Qt image the column store takes as it is.
bool NativeLayout(QImage::Format f, RowLayout& layout) {
  // Accepts only the Qt layouts whose bytes ColumnStore reads directly. On false, `layout` is left
  // as the caller set it.
  switch (f) {
    case QImage::Format_RGB32: layout = RowLayout::Bgrx; return true;
    case QImage::Format_ARGB32: layout = RowLayout::Bgra; return true;
    case QImage::Format_ARGB32_Premultiplied: layout = RowLayout::BgraPremul; return true;
    case QImage::Format_RGBX8888: layout = RowLayout::Rgbx; return true;
    case QImage::Format_RGBA8888: layout = RowLayout::Rgba; return true;
    case QImage::Format_RGBA8888_Premultiplied: layout = RowLayout::RgbaPremul; return true;
    case QImage::Format_Grayscale8: layout = RowLayout::Gray8; return true;
    case QImage::Format_Indexed8: layout = RowLayout::Indexed8; return true;
    default: return false;
  }
}

// Samples deeper than the node's 8 bits per channel.
bool DeeperThan8(QImage::Format f) {
  switch (f) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied: return true;
    default: return false;
  }
}

// Some pixel of rows in a 32-bit layout with alpha in the high byte is not opaque.
bool AnyTranslucent(const std::uint8_t* rows, std::ptrdiff_t stride, int width, int count) {
  // Checks byte 3 of each 4-byte pixel and stops at the first one that is not 0xFF. A fully opaque
  // image therefore costs a full pass.
  for (int y = 0; y < count; ++y) {
    const std::uint8_t* row = rows + stride * y;
    for (int x = 0; x < width; ++x)
      if (row[4 * x + 3] != 0xFF) return true;
  }
  return false;
}

ReadResult StoreImage(const QImage& image, Orientation o, PixelTarget& target) {
  const int w = image.width(), h = image.height();
  if (!WithinLimits(w, h)) return ReadResult::Failed;
  // The flag is set before storing, because the band conversion below to 32-bit ARGB/RGB keeps
  // only 8 bits per channel.
  if (DeeperThan8(image.format())) target.reducedDepth = true;
  RowLayout layout = RowLayout::Bgrx;
  const bool native = NativeLayout(image.format(), layout);
  std::array<MvPixel, 256> palette{};
  if (image.format() == QImage::Format_Indexed8) {
    const QList<QRgb> table = image.colorTable();
    // At most 256 entries are read, so a longer colour table cannot overrun `palette`. Each entry
    // is composited over white once, and any entry that is not opaque marks the loss.
    for (qsizetype i = 0; i < table.size() && i < 256; ++i) {
      palette[i] = OverWhite(qRed(table[i]), qGreen(table[i]), qBlue(table[i]), qAlpha(table[i]));
      if (qAlpha(table[i]) != 0xFF) target.flattenedAlpha = true;
    }
  }
  // Other layouts (16 bits per sample, 1-bit, 24-bit ...) go through Qt's
  // own conversion, a band at a time.
  const QImage::Format convertTo = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
  // A non-native image is stored in the layout that matches `convertTo`, so `alpha` below follows
  // whether the source has an alpha channel.
  if (!native) layout = image.hasAlphaChannel() ? RowLayout::Bgra : RowLayout::Bgrx;

  ColumnStore store(w, h, o);
  // A quarter turn swaps the sides. A 4000 x 3000 file with rotate90 prepares 3000 x 4000.
  PixelColumns columns = target.Prepare(o.rotate90 ? h : w, o.rotate90 ? w : h);
  // Prepare may already have resized the node. The caller undoes that on Failed.
  if (!columns) return ReadResult::Failed;
  store.Attach(columns);
  const bool alpha = layout == RowLayout::Bgra || layout == RowLayout::BgraPremul || layout == RowLayout::Rgba ||
                     layout == RowLayout::RgbaPremul;
  if (native) {
    // A native image goes to the store in one call over all h rows, with no copy. The translucency
    // scan covers the whole image first.
    if (alpha) target.flattenedAlpha = target.flattenedAlpha || AnyTranslucent(image.constBits(), image.bytesPerLine(), w, h);
    store.Store(image.constBits(), image.bytesPerLine(), layout, palette.data(), 0, h);
    return ReadResult::Loaded;
  }
  // The loop converts kConvertRows rows at a time, so only one converted band exists at once. With
  // 1000 rows that makes 16 bands, the last one 1000 - 15*64 = 40 rows.
  for (int y = 0; y < h; y += kConvertRows) {
    const int n = std::min(kConvertRows, h - y);
    // Wraps the source's rows in place with its stride; only the conversion allocates.
    QImage view(image.constScanLine(y), w, n, image.bytesPerLine(), image.format());
    // The wrapping image has no colour table, so indexed data would convert wrongly without this
    // copy.
    if (image.colorCount() > 0) view.setColorTable(image.colorTable());
    const QImage band = view.convertToFormat(convertTo);
    if (band.isNull()) return ReadResult::Failed;
    // Once one translucent pixel is found, the later bands are not scanned.
    if (alpha && !target.flattenedAlpha) target.flattenedAlpha = AnyTranslucent(band.constBits(), band.bytesPerLine(), w, n);
    // The band is always 32-bit after conversion, so no palette is passed.
    store.Store(band.constBits(), band.bytesPerLine(), layout, nullptr, y, n);
  }
  return ReadResult::Loaded;
}

}  // namespace

std::optional<FileFormat> SniffFormat(const std::uint8_t* head, std::size_t size) {
  if (StartsWith(head, size, "\x89PNG\r\n\x1a\n", 8)) return FileFormat::Png;
  if (StartsWith(head, size, "\xFF\xD8\xFF", 3)) return FileFormat::Jpeg;
  if (StartsWith(head, size, "BM", 2)) return FileFormat::Bmp;
  if (StartsWith(head, size, "GIF87a", 6) || StartsWith(head, size, "GIF89a", 6)) return FileFormat::Gif;
  if (StartsWith(head, size, "II*\0", 4) || StartsWith(head, size, "MM\0*", 4)) return FileFormat::Tiff;
  // The four bytes between "RIFF" and "WEBP" hold a chunk length and are not checked.
  if (StartsWith(head, size, "RIFF", 4) && StartsWith(head, size, "WEBP", 4, 8)) return FileFormat::WebP;
  // PNM needs 'P', a digit 1 to 6, then whitespace or '#'. "P7" or "P6x" is not reported.
  if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      (head[2] == ' ' || head[2] == '\t' || head[2] == '\r' || head[2] == '\n' || head[2] == '#'))
    return FileFormat::Pnm;
  return std::nullopt;
}

bool CanReadImage(const std::string& path, FormatSet accepted) {
  FileReader reader;
  return reader.Open(path, accepted);
}

ReadResult ReadImage(const std::string& path, FormatSet accepted, PixelTarget& target) {
  FileReader file;
  if (!file.Open(path, accepted)) return ReadResult::Failed;
  QImageReader& reader = file.reader();
  // JPEG pixels always come from libjpeg, with the orientation Qt read from the header. Qt's
  // reader is used here only for that.
  if (file.format() == FileFormat::Jpeg) return ReadJpeg(file.fd(), FromQt(reader.transformation()), target);
  if (file.format() == FileFormat::Png)
    if (std::optional<ReadResult> result = ReadPng(file.fd(), target)) return *result;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return ReadResult::Failed;
  return StoreImage(image, FromQt(reader.transformation()), target);
}

namespace {

// The index is the value's position in `names`. "420" in {"444", "420"} gives 1, and an unlisted
// value gives false with `index` unchanged.
bool Named(const std::string& value, std::initializer_list<const char*> names, int& index) {
  int i = 0;
  for (const char* n : names) {
    if (value == n) {
      index = i;
      return true;
    }
    ++i;
  }
  return false;
}

// At most three digits are allowed, so `q` cannot overflow. "007" gives 7, while "0" and "101" are
// refused.
bool Quality(const std::string& value, int& quality) {
  if (value.empty() || value.size() > 3) return false;
  int q = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    q = q * 10 + (c - '0');
  }
  if (q < 1 || q > 100) return false;
  quality = q;
  return true;
}

}  // namespace

bool ParseWriteOptions(const std::string& text, FileFormat format, WriteOptions& options) {
  WriteOptions parsed;
  std::size_t at = 0;
  // Lines are split on '\n' with one trailing '\r' dropped. Lines without '=' are skipped. Keys
  // are not trimmed, so " quality" counts as unknown. A repeated key keeps its last value.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    int index = 0;
    bool good = true;
    switch (format) {
      case FileFormat::Jpeg:
        if (key == "quality") good = Quality(value, parsed.jpegQuality);
        // `good` changes only when the key matches, so unknown keys never fail. Index 1 ("420")
        // turns subsampling on.
        if (key == "subsampling" && (good = Named(value, {"444", "420"}, index))) parsed.jpegSubsample = index == 1;
        break;
      case FileFormat::WebP:
        if (key == "quality") good = Quality(value, parsed.webpQuality);
        if (key == "lossless" && (good = Named(value, {"no", "yes"}, index))) parsed.webpLossless = index == 1;
        break;
      case FileFormat::Png:
        if (key == "compression" && (good = Named(value, {"fast", "normal", "best"}, index)))
          parsed.png = static_cast<PngLevel>(index);
        break;
      case FileFormat::Tiff:
        if (key == "compression" && (good = Named(value, {"none", "lzw", "deflate"}, index)))
          parsed.tiff = static_cast<TiffScheme>(index);
        break;
      // Formats without options ignore every line.
      default: break;
    }
    if (!good) {
      // One bad value discards all parsed lines, including good ones already read.
      options = WriteOptions{};
      return false;
    }
  }
  options = parsed;
  return true;
}

bool WriteImage(const std::string& path, FileFormat format, PixelColumns columns, int width, int height,
                const WriteOptions& options, WriteMonitor* monitor) {
  // Every column is checked before any file is created, so a bad node leaves the target path
  // untouched.
  if (!columns || !WithinLimits(width, height)) return false;
  for (int x = 0; x < width; ++x)
    if (!columns[x]) return false;
  if (format == FileFormat::WebP && (width > kWebpMaxSide || height > kWebpMaxSide)) return false;
  ReplacingFile out(path);
  if (out.fd() < 0) return false;
  bool written = false;
  switch (format) {
    case FileFormat::Jpeg:
      // Only JPEG gets the bare descriptor; the other writers take `out` itself.
      written = WriteJpeg(out.fd(), columns, width, height, options.jpegQuality, options.jpegSubsample, monitor);
      break;
    case FileFormat::Bmp: written = WriteBmp(out, columns, width, height, monitor); break;
    case FileFormat::Tiff:
      written = options.tiff == TiffScheme::None
                    ? WriteTiff(out, columns, width, height, monitor)
                    : WriteCompressedTiff(out, columns, width, height, options.tiff, monitor);
      break;
    case FileFormat::Png: written = WritePng(out, columns, width, height, SettingsFor(options.png), monitor); break;
    case FileFormat::WebP:
      written = WriteWebp(out, columns, width, height, options.webpLossless, options.webpQuality, monitor);
      break;
    // GIF, TGA and PNM cannot be written. `out` is dropped uncommitted.
    default: return false;
  }
  // A failure or a stop: the temporary file goes with `out`, the target stays.
  return written && out.Commit();
}

}  // namespace mv::loaders
