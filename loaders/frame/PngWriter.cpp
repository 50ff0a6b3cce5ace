#include "PngWriter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include <zlib.h>

#include "ColumnConvert.h"
#include "MvThreads.h"

namespace mv::loaders {

namespace {

constexpr int kBpp = 3;                       // bytes per pixel: 8-bit RGB
constexpr std::size_t kBandBytes = 2u << 20;  // raw bytes per compressed band

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bool WriteChunk(ReplacingFile& file, const char* type, const std::uint8_t* data, std::size_t size,
                const std::uint8_t* tail = nullptr, std::size_t tailSize = 0) {
  std::uint8_t head[8];
  Put32(head, static_cast<std::uint32_t>(size + tailSize));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32_z(crc, data, size);
  if (tailSize) crc = crc32_z(crc, tail, tailSize);
  std::uint8_t crcBytes[4];
  Put32(crcBytes, static_cast<std::uint32_t>(crc));
  return file.WriteAll(head, 8) && (size == 0 || file.WriteAll(data, size)) &&
         (tailSize == 0 || file.WriteAll(tail, tailSize)) && file.WriteAll(crcBytes, 4);
}

// ---- row filters ----------------------------------------------------------------
// Each writes the filtered bytes of one row of n bytes; `prev` is the row above
// (zeros for the first row). The left neighbour of the first pixel is zero.

void FilterSub(const std::uint8_t* row, const std::uint8_t*, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = row[i];
  for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - kBpp]);
}

void FilterUp(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
}

void FilterAverage(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
  for (std::size_t i = kBpp; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - ((unsigned(row[i - kBpp]) + prev[i]) >> 1));
}

inline std::uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

void FilterPaeth(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
  for (std::size_t i = kBpp; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - PaethPredictor(row[i - kBpp], prev[i], prev[i - kBpp]));
}

// The usual heuristic: the filter whose output, read as signed bytes, has the
// smallest sum of magnitudes.
std::uint64_t Cost(const std::uint8_t* p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint8_t>(std::abs(static_cast<std::int8_t>(p[i])));
  return sum;
}

// Filters one row into out[0] (the filter type) and out[1 .. n]. `scratch`
// holds 4 x n bytes for the adaptive choice.
void FilterRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
               std::size_t n, std::uint8_t* scratch) {
  using Fn = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
  static constexpr Fn kFilters[] = {nullptr, FilterSub, FilterUp, FilterAverage, FilterPaeth};
  if (filter == PngFilter::None) {
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    return;
  }
  if (filter != PngFilter::Adaptive) {
    out[0] = static_cast<std::uint8_t>(filter);
    kFilters[static_cast<int>(filter)](row, prev, out + 1, n);
    return;
  }
  int best = 0;
  std::uint64_t bestCost = Cost(row, n);
  for (int f = 1; f <= 4; ++f) {
    std::uint8_t* candidate = scratch + std::size_t(f - 1) * n;
    kFilters[f](row, prev, candidate, n);
    const std::uint64_t cost = Cost(candidate, n);
    if (cost < bestCost) {
      bestCost = cost;
      best = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : scratch + std::size_t(best - 1) * n, n);
}

// ---- deflating bands ---------------------------------------------------------------

// One band of rows on its way to the file: the raw rows (and the row above
// them) filled by the caller's thread, filtered and deflated by a worker. The
// band's deflate stream ends with a sync flush (byte-aligned, not final), so
// the bands' streams simply follow one another; the last band ends the stream
// instead. Bands share no dictionary: with bands of 2 MB that costs a few
// hundred bytes, and it lets every band be filtered and deflated at once.
struct Band {
  std::vector<std::uint8_t> raw;  // rows x rowBytes
  std::vector<std::uint8_t> above;  // the row before the band (zeros for the first)
  std::vector<std::uint8_t> deflated;
  std::size_t filteredBytes = 0;
  uLong adler = 1;
  bool last = false;
  int rows = 0;
  int rowsEnd = 0;         // rows of the image done once this band is out
  std::future<bool> done;  // declared last: destroyed (and so waited for) first
};

bool DeflateWith(const std::vector<std::uint8_t>& in, bool last, int level, int strategy,
                 std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return false;
  // A band is at most one row over 2 MB and a row under 1 GB, so one call
  // takes it whole; the bound leaves room for the flush marker.
  out.resize(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return ok;
}

bool FilterAndDeflate(Band& band, std::size_t rowBytes, const PngSettings& s) {
  std::vector<std::uint8_t> filtered(std::size_t(band.rows) * (rowBytes + 1));
  std::vector<std::uint8_t> scratch(s.filter == PngFilter::Adaptive ? 4 * rowBytes : 0);
  for (int r = 0; r < band.rows; ++r) {
    const std::uint8_t* row = band.raw.data() + rowBytes * r;
    const std::uint8_t* above = r == 0 ? band.above.data() : row - rowBytes;
    FilterRow(s.filter, row, above, filtered.data() + (rowBytes + 1) * r, rowBytes, scratch.data());
  }
  std::vector<std::uint8_t>().swap(band.raw);
  band.filteredBytes = filtered.size();
  band.adler = adler32_z(1, filtered.data(), filtered.size());
  if (!DeflateWith(filtered, band.last, s.zlibLevel, s.strategy, band.deflated)) return false;
  if (s.alsoTryLevel) {
    std::vector<std::uint8_t> other;
    if (!DeflateWith(filtered, band.last, s.alsoTryLevel, Z_DEFAULT_STRATEGY, other)) return false;
    if (other.size() < band.deflated.size()) band.deflated.swap(other);
  }
  return true;
}

// The bands compressed at once, by the rule of the host's own pixel work
// (MvThreads.h). One means no thread at all: each band is filtered and
// deflated on the calling thread. Read at every write, so a batch that shares
// the processors among its worker processes can set it before the first file.
unsigned Workers() { return static_cast<unsigned>(PixelThreadsFromEnvironment()); }

}  // namespace

PngSettings SettingsFor(PngLevel level) {
  switch (level) {
    // Filtered photographs hold few repeats worth finding: grain defeats
    // string matching, so run-length matching (which still packs flat areas
    // into runs) with Huffman coding is both the fastest and, on photographs,
    // about as small as zlib's default level. Measured in bench/export.
    case PngLevel::Fast: return {1, Z_RLE, PngFilter::Sub};
    case PngLevel::Normal: return {1, Z_RLE, PngFilter::Adaptive};
    // Drawings and screenshots do repeat: the best level tries full matching
    // on every band too and keeps whichever came out smaller.
    case PngLevel::Best: return {9, Z_RLE, PngFilter::Adaptive, 6};
  }
  return {1, Z_RLE, PngFilter::Adaptive};
}

bool WritePng(ReplacingFile& file, PixelColumns columns, int width, int height, const PngSettings& settings,
              WriteMonitor* monitor) {
  if (width <= 0 || height <= 0) return false;
  const std::size_t rowBytes = std::size_t(width) * kBpp;
  if (rowBytes + 1 > 0x7FFFFFFFu) return false;

  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13];
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // the adaptive filter method
  ihdr[12] = 0;  // not interlaced
  if (!file.WriteAll(kSignature, 8) || !WriteChunk(file, "IHDR", ihdr, sizeof ihdr)) return false;

  const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, std::size_t(height)));
  const unsigned workers = Workers();
  RowLoad load(columns, width, height);
  std::vector<std::uint8_t> above(rowBytes, 0);
  std::deque<std::unique_ptr<Band>> pending;
  uLong adler = 1;
  bool first = true;

  // The zlib header: deflate with a 32 KB window, a level hint, and the check bits.
  const int level = std::max(settings.zlibLevel, settings.alsoTryLevel);
  const int levelHint = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  std::uint8_t zhead[2] = {0x78, static_cast<std::uint8_t>(levelHint << 6)};
  zhead[1] = static_cast<std::uint8_t>(zhead[1] + (31 - (zhead[0] * 256 + zhead[1]) % 31) % 31);

  // The oldest band out to the file: one IDAT chunk, with the zlib header
  // before the first band's data and the checksum after the last one's.
  auto finishOldest = [&]() -> bool {
    std::unique_ptr<Band> band = std::move(pending.front());
    pending.pop_front();
    if (!band->done.get()) return false;
    adler = adler32_combine(adler, band->adler, static_cast<z_off_t>(band->filteredBytes));
    std::uint8_t trailer[4];
    Put32(trailer, static_cast<std::uint32_t>(adler));
    std::vector<std::uint8_t>& body = band->deflated;
    if (first) {
      body.insert(body.begin(), zhead, zhead + 2);
      first = false;
    }
    if (!WriteChunk(file, "IDAT", body.data(), body.size(), band->last ? trailer : nullptr, band->last ? 4 : 0))
      return false;
    if (monitor) {
      PixelColumns fresh = monitor->Progress(band->rowsEnd, height);
      if (!fresh) return false;
      load.Reattach(fresh);
    }
    return true;
  };

  for (int y0 = 0; y0 < height; y0 += bandRows) {
    const int n = std::min(bandRows, height - y0);
    auto band = std::make_unique<Band>();
    band->raw.resize(rowBytes * std::size_t(n));
    band->above = above;
    band->rows = n;
    band->last = y0 + n == height;
    band->rowsEnd = y0 + n;
    // The node's columns are read on this thread only: the host may run other
    // code (and change the node) whenever progress is reported.
    for (int y = 0; y < n; y += kBandRows) {
      const int k = std::min(kBandRows, n - y);
      load.Load(y0 + y, k, RowFormat::Rgb24, band->raw.data() + rowBytes * std::size_t(y),
                static_cast<std::ptrdiff_t>(rowBytes));
    }
    std::memcpy(above.data(), band->raw.data() + rowBytes * std::size_t(n - 1), rowBytes);
    Band* b = band.get();
    // With one worker the band is done here and now; the output is the same
    // either way, as bands share nothing.
    band->done = std::async(workers > 1 ? std::launch::async : std::launch::deferred,
                            [b, rowBytes, settings] { return FilterAndDeflate(*b, rowBytes, settings); });
    pending.push_back(std::move(band));
    if (monitor && monitor->Cancelled()) return false;
    // Every core busy, and no more than one band per core waiting; with one
    // worker each band goes out at once.
    while (pending.size() > (workers > 1 ? workers : 0))
      if (!finishOldest()) return false;
  }
  while (!pending.empty())
    if (!finishOldest()) return false;
  return WriteChunk(file, "IEND", nullptr, 0);
}

}  // namespace mv::loaders
