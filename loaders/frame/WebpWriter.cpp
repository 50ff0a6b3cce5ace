#include "WebpWriter.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <webp/encode.h>

#include "ColumnConvert.h"

namespace mv::loaders {

namespace {

// The share of the progress bar the conversion into the encoder's buffer takes;
// the encoder's own percentages fill the rest.
constexpr int kImportShare = 10;

// The encoder's colour conversion (BT.601, limited range), 16-bit fixed point.
inline std::uint8_t LumaOf(int r, int g, int b) {
  return static_cast<std::uint8_t>((16839 * r + 33059 * g + 6420 * b + (16 << 16) + (1 << 15)) >> 16);
}
// r, g, b: sums over four pixels.
inline std::uint8_t ChromaU(int r, int g, int b) {
  return static_cast<std::uint8_t>((-9719 * r - 19081 * g + 28800 * b + (128 << 18) + (1 << 17)) >> 18);
}
inline std::uint8_t ChromaV(int r, int g, int b) {
  return static_cast<std::uint8_t>((28800 * r - 24116 * g - 4684 * b + (128 << 18) + (1 << 17)) >> 18);
}

struct Session {
  ReplacingFile* file;
  WriteMonitor* monitor;
  int height;
  std::thread::id owner;  // the thread that may call into the host
  bool failed = false;
};

int WriteOut(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* s = static_cast<Session*>(picture->custom_ptr);
  if (!s->file->WriteAll(data, size)) {
    s->failed = true;
    return 0;
  }
  return 1;
}

// Called by the encoder, possibly from its worker thread: only the owner
// thread reports to the host; any thread may see the cancel.
int OnProgress(int percent, const WebPPicture* picture) {
  auto* s = static_cast<Session*>(picture->user_data);
  if (!s->monitor) return 1;
  if (s->monitor->Cancelled()) return 0;
  if (std::this_thread::get_id() != s->owner) return 1;
  const int done = kImportShare + percent * (100 - kImportShare) / 100;
  return s->monitor->Progress(done, 100) ? 1 : 0;
}

bool ReportImport(Session& s, RowLoad& rows, int y, int height) {
  if (!s.monitor) return true;
  PixelColumns fresh = s.monitor->Progress(static_cast<int>(std::int64_t(y) * kImportShare / height), 100);
  if (!fresh) return false;
  rows.Reattach(fresh);
  return true;
}

// Fills the picture's Y, U and V planes from the columns, two rows at a time
// (a chroma sample covers 2 x 2 pixels; an odd last row or column counts twice).
bool ImportYuv(WebPPicture& pic, PixelColumns columns, int width, int height, Session& s) {
  RowLoad rows(columns, width, height);
  const std::size_t rowBytes = std::size_t(width) * 4;
  std::vector<std::uint8_t> band(rowBytes * kBandRows);
  static_assert(kBandRows % 2 == 0, "bands hold whole pairs of rows");
  for (int y0 = 0; y0 < height; y0 += kBandRows) {
    const int n = std::min(kBandRows, height - y0);
    rows.Load(y0, n, RowFormat::Rgbx, band.data(), static_cast<std::ptrdiff_t>(rowBytes));
    for (int r = 0; r < n; r += 2) {
      const std::uint8_t* a = band.data() + rowBytes * r;
      const std::uint8_t* b = r + 1 < n ? a + rowBytes : a;
      std::uint8_t* ya = pic.y + std::size_t(y0 + r) * pic.y_stride;
      std::uint8_t* yb = r + 1 < n ? ya + pic.y_stride : nullptr;
      std::uint8_t* u = pic.u + std::size_t((y0 + r) / 2) * pic.uv_stride;
      std::uint8_t* v = pic.v + std::size_t((y0 + r) / 2) * pic.uv_stride;
      for (int x = 0; x < width; ++x) {
        ya[x] = LumaOf(a[4 * x], a[4 * x + 1], a[4 * x + 2]);
        if (yb) yb[x] = LumaOf(b[4 * x], b[4 * x + 1], b[4 * x + 2]);
      }
      for (int x = 0; x < width; x += 2) {
        const int x1 = x + 1 < width ? x + 1 : x;
        const int sr = a[4 * x] + a[4 * x1] + b[4 * x] + b[4 * x1];
        const int sg = a[4 * x + 1] + a[4 * x1 + 1] + b[4 * x + 1] + b[4 * x1 + 1];
        const int sb = a[4 * x + 2] + a[4 * x1 + 2] + b[4 * x + 2] + b[4 * x1 + 2];
        u[x / 2] = ChromaU(sr, sg, sb);
        v[x / 2] = ChromaV(sr, sg, sb);
      }
    }
    if (!ReportImport(s, rows, y0 + n, height)) return false;
  }
  return true;
}

// Fills the picture's ARGB words: the node pixel with red and blue swapped
// and an opaque alpha, which is what RowFormat::Bgrx gives.
bool ImportArgb(WebPPicture& pic, PixelColumns columns, int width, int height, Session& s) {
  RowLoad rows(columns, width, height);
  const auto stride = static_cast<std::ptrdiff_t>(pic.argb_stride) * 4;
  for (int y0 = 0; y0 < height; y0 += kBandRows) {
    const int n = std::min(kBandRows, height - y0);
    rows.Load(y0, n, RowFormat::Bgrx, reinterpret_cast<std::uint8_t*>(pic.argb + std::size_t(y0) * pic.argb_stride),
              stride);
    if (!ReportImport(s, rows, y0 + n, height)) return false;
  }
  return true;
}

class PictureGuard {
 public:
  explicit PictureGuard(WebPPicture& p) : p_(p) {}
  ~PictureGuard() { WebPPictureFree(&p_); }
  PictureGuard(const PictureGuard&) = delete;
  PictureGuard& operator=(const PictureGuard&) = delete;

 private:
  WebPPicture& p_;
};

}  // namespace

bool WriteWebp(ReplacingFile& file, PixelColumns columns, int width, int height, bool lossless, int quality,
               WriteMonitor* monitor) {
  if (width <= 0 || height <= 0 || width > kWebpMaxSide || height > kWebpMaxSide) return false;
  WebPConfig config;
  if (!WebPConfigInit(&config)) return false;
  if (lossless) {
    // A middle effort: a smaller file than the fastest setting, far quicker than the best.
    config.lossless = 1;
    config.quality = 50;
    config.method = 2;
  } else {
    config.quality = static_cast<float>(std::clamp(quality, 1, 100));
    // Method 2 with the second thread keeps a 24-megapixel photo within a couple
    // of seconds; higher methods buy about 1 % smaller files for twice the time.
    config.method = 2;
  }
  config.thread_level = 1;
  if (!WebPValidateConfig(&config)) return false;

  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return false;
  pic.width = width;
  pic.height = height;
  pic.use_argb = lossless ? 1 : 0;
  if (!WebPPictureAlloc(&pic)) return false;
  PictureGuard guard(pic);

  Session session{&file, monitor, height, std::this_thread::get_id()};
  const bool imported = lossless ? ImportArgb(pic, columns, width, height, session)
                                 : ImportYuv(pic, columns, width, height, session);
  if (!imported) return false;
  pic.writer = WriteOut;
  pic.custom_ptr = &session;
  pic.progress_hook = OnProgress;
  pic.user_data = &session;
  if (!WebPEncode(&config, &pic) || session.failed) return false;
  // The encoder's last report may stop short of 100 %.
  return !monitor || monitor->Progress(100, 100);
}

}  // namespace mv::loaders
