// The export settings on a 24-megapixel photo-like picture (smooth light,
// hard-edged shapes, fine grain), each beside the library doing the same job
// alone from a row-major buffer in the same run:
//   png.zlib1            libpng, zlib level 1, SUB filter on every row
//   png.zlib6            libpng's defaults (zlib level 6, adaptive filters)
//   save.png.24mp        our default PNG ("normal")          vs png.zlib1
//   save.png.size        its file size                       vs png.zlib6.size
//   save.png.fast/best   the other two PNG levels
//   save.webp.lossy.24mp WebP at quality 90
//   save.webp.lossless.24mp, save.tiff.lzw/deflate.24mp, save.jpeg.420.24mp
// File sizes are reported in MB (a "value" counter with the label "unit:MB").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <png.h>

#include "BenchSupport.h"
#include "DynamicLibrary.h"
#include "MvLoaderOptions.h"
#include "StandInHost.h"

namespace {

using mv::test::StandInHost;

struct Plugin {
  MvLoader* loader = nullptr;
  MvSetOptionsFn setOptions = nullptr;
};

Plugin& Load(const char* file) {
  static std::map<std::string, Plugin> plugins;
  Plugin& p = plugins[file];
  if (!p.loader) {
    auto lib = mv::DynamicLibrary::Open(std::string(MV_PLUGIN_DIR) + "/" + file + ".plugin");
    auto entry = lib ? reinterpret_cast<MvPluginEntryFn>(mv::DynamicLibrary::Symbol(lib, "PluginEntry")) : nullptr;
    p.loader = entry ? dynamic_cast<MvLoader*>(entry(StandInHost::Services())) : nullptr;
    p.setOptions = lib ? reinterpret_cast<MvSetOptionsFn>(mv::DynamicLibrary::Symbol(lib, "PluginSetOptions")) : nullptr;
    if (!p.loader || !p.setOptions) {
      std::fprintf(stderr, "cannot load %s.plugin with options from %s\n", file, MV_PLUGIN_DIR);
      std::abort();
    }
  }
  return p;
}

// Smooth light over the whole frame, a few dozen flat shapes with hard edges,
// and a grain of a couple of levels: what a photograph's pixels look like to
// a compressor (pure noise would measure nothing but the entropy coder).
struct Photo {
  int width = mv::bench::kWidth24, height = mv::bench::kHeight24;
  mv::bench::ColumnImage columns{width, height};
  std::vector<std::uint8_t> rgb;  // row-major 8-bit RGB
  Photo() : rgb(std::size_t(width) * height * 3) {
    struct Shape {
      int x0, y0, x1, y1;
      bool disc;
      int r, g, b;
    };
    std::vector<Shape> shapes;
    std::uint32_t s = 99;
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      return s;
    };
    for (int i = 0; i < 40; ++i) {
      const int x = int(next() % width), y = int(next() % height), w = 100 + int(next() % 900), h = 100 + int(next() % 700);
      shapes.push_back({x, y, x + w, y + h, (i % 2) == 0, int(next() % 200), int(next() % 200), int(next() % 200)});
    }
    std::vector<float> sx(width), cy(height);
    for (int x = 0; x < width; ++x) sx[x] = std::sin(x / 900.0f);
    for (int y = 0; y < height; ++y) cy[y] = std::cos(y / 650.0f);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int r = 120 + int(60 * sx[x]) + int(30 * cy[y]);
        int g = 110 + int(40 * cy[y]) - int(20 * sx[x]) + y / 80;
        int b = 90 + int(50 * sx[x] * cy[y]) + x / 120;
        for (const Shape& sh : shapes) {
          if (x < sh.x0 || x >= sh.x1 || y < sh.y0 || y >= sh.y1) continue;
          if (sh.disc) {
            const long dx = 2L * x - sh.x0 - sh.x1, dy = 2L * y - sh.y0 - sh.y1;
            const long rx = sh.x1 - sh.x0, ry = sh.y1 - sh.y0;
            if (dx * dx * ry * ry + dy * dy * rx * rx > rx * rx * ry * ry) continue;
          }
          // A flat colour with a gentle shading across the shape.
          r = sh.r + (x - sh.x0) * 30 / (sh.x1 - sh.x0);
          g = sh.g + (y - sh.y0) * 30 / (sh.y1 - sh.y0);
          b = sh.b;
        }
        const std::uint32_t n = next();
        auto grain = [](std::uint32_t v) { return int(v & 3) - int((v >> 2) & 3); };  // -3..3, mostly small
        auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        const std::uint8_t R = clamp(r + grain(n)), G = clamp(g + grain(n >> 4)), B = clamp(b + grain(n >> 8));
        std::uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
        p[0] = R;
        p[1] = G;
        p[2] = B;
        columns.columns()[x][y] = MvPixel(R) | MvPixel(G) << 8 | MvPixel(B) << 16;
      }
    }
  }
};

Photo& Source() {
  static Photo p;
  return p;
}

std::string Dir() {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / "marvolen-bench-export";
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// libpng alone from the row-major buffer. filter < 0: libpng's default filters.
bool LibPng(const std::string& file, int level, int filter) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  Photo& p = Source();
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  if (filter >= 0) png_set_filter(png, 0, filter);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y) png_write_row(png, p.rgb.data() + std::size_t(y) * p.width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

double FileBytes(const std::string& file) {
  std::error_code ec;
  return static_cast<double>(std::filesystem::file_size(file, ec));
}

void LibPngBench(benchmark::State& state, int level, int filter, const char* name) {
  const std::string file = Dir() + "/" + name + ".png";
  for (auto _ : state)
    if (!LibPng(file, level, filter)) state.SkipWithError("libpng failed");
}

// A saved file's size, written once with these settings.
void SizeOf(benchmark::State& state, const char* file, const char* baseline) {
  state.SetLabel(std::string("unit:MB") + (baseline ? std::string(" vs:") + baseline : std::string()));
  for (auto _ : state) benchmark::DoNotOptimize(file);
  state.counters["value"] = FileBytes(Dir() + "/" + file) / 1e6;
}

void Save(benchmark::State& state, const char* plugin, const char* options, const char* file, const char* baseline) {
  if (baseline) state.SetLabel(std::string("vs:") + baseline);
  StandInHost host;
  Photo& p = Source();
  host.nodes.emplace_back();
  host.nodes[0].Resize(p.width, p.height);
  std::copy_n(p.columns.data(), std::size_t(p.width) * p.height, host.nodes[0].block.data());
  Plugin& loader = Load(plugin);
  const std::string path = Dir() + "/" + file;
  for (auto _ : state) {
    loader.setOptions(options, nullptr);
    int index = 0;
    if (!loader.loader->SaveImage(&index, path)) state.SkipWithError("the export failed");
  }
}

void Register() {
  auto timed = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0); };
  auto once = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1); };
  timed(benchmark::RegisterBenchmark("png.zlib1", LibPngBench, 1, PNG_FILTER_SUB, "zlib1"));
  timed(benchmark::RegisterBenchmark("save.png.24mp", Save, "png", "compression=normal", "normal.png", "png.zlib1"));
  once(benchmark::RegisterBenchmark("png.zlib6", LibPngBench, 6, -1, "zlib6"));
  once(benchmark::RegisterBenchmark("png.zlib6.size", SizeOf, "zlib6.png", nullptr));
  once(benchmark::RegisterBenchmark("save.png.size", SizeOf, "normal.png", "png.zlib6.size"));
  timed(benchmark::RegisterBenchmark("save.png.fast.24mp", Save, "png", "compression=fast", "fast.png", "png.zlib1"));
  once(benchmark::RegisterBenchmark("save.png.fast.size", SizeOf, "fast.png", "png.zlib6.size"));
  once(benchmark::RegisterBenchmark("save.png.best.24mp", Save, "png", "compression=best", "best.png", "png.zlib1"));
  once(benchmark::RegisterBenchmark("save.png.best.size", SizeOf, "best.png", "png.zlib6.size"));
  timed(benchmark::RegisterBenchmark("save.webp.lossy.24mp", Save, "webp", "lossless=no\nquality=90", "lossy.webp", nullptr));
  once(benchmark::RegisterBenchmark("save.webp.lossless.24mp", Save, "webp", "lossless=yes", "lossless.webp", nullptr));
  timed(benchmark::RegisterBenchmark("save.tiff.lzw.24mp", Save, "tiff", "compression=lzw", "lzw.tif", nullptr));
  timed(benchmark::RegisterBenchmark("save.tiff.deflate.24mp", Save, "tiff", "compression=deflate", "deflate.tif", nullptr));
  timed(benchmark::RegisterBenchmark("save.jpeg.420.24mp", Save, "jpeg", "quality=92\nsubsampling=420", "420.jpg", nullptr));
}

const bool kRegistered = (Register(), true);

}  // namespace
