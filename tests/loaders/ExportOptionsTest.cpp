// The loaders' optional extension: each export option changes the written
// file the way it says, progress reaches the host while reading and writing,
// a cancelled export leaves the old target alone and no file behind, and what
// a file lost on loading is reported by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <QImage>
#include <QImageWriter>

#include "LoaderTestSupport.h"
#include "MvText.h"
#include "TestSupport.h"

using namespace mv::test;
namespace fs = std::filesystem;

namespace {

// Reads two bytes as a little-endian number. Each byte is cast to unsigned char first so that
// bytes of 0x80 and above are not sign-extended. For example, bytes 0x34 0x12 give 0x1234.
unsigned Le16(const std::string& s, std::size_t at) {
  return (unsigned char)s[at] | (unsigned char)s[at + 1] << 8;
}
// Joins two 16-bit halves, low half first. For example, bytes 01 00 02 00 give 0x00020001.
std::uint32_t Le32(const std::string& s, std::size_t at) { return Le16(s, at) | std::uint32_t(Le16(s, at + 2)) << 16; }

// The first value of TIFF tag `tag` of the first directory (little-endian files).
std::uint32_t TiffTag(const std::string& tif, unsigned tag) {
  // In a TIFF header, bytes 4 to 7 hold the offset of the first directory. The bytes before them
  // are the byte order and the number 42.
  const std::uint32_t ifd = Le32(tif, 4);
  // The directory opens with a 16-bit entry count. Each entry is 12 bytes: tag (2), type (2),
  // count (4), value (4).
  for (unsigned i = 0; i < Le16(tif, ifd); ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    // Type 3 is SHORT, and its value sits in the first two bytes of the value field; other types
    // are read as 32 bits. For example, compression (tag 259) stored as SHORT 5 yields 5.
    if (Le16(tif, e) == tag) return Le16(tif, e + 2) == 3 ? Le16(tif, e + 8) : Le32(tif, e + 8);
  }
  // An absent tag yields 0, which none of the expected compression codes equals, so its check
  // fails.
  return 0;
}

// The sampling byte of each component of a JPEG's frame header.
std::vector<int> JpegSampling(const std::string& jpg) {
  // 0xFFC0 marks a baseline frame header. Its component count is at byte 9 from the marker, after
  // the length, precision, height and width.
  const std::size_t sof = jpg.find("\xFF\xC0");
  // A file with no baseline frame gives an empty list, which fails every comparison.
  if (sof == std::string::npos) return {};
  std::vector<int> out;
  // Each component takes three bytes (id, sampling, table), and the sampling byte is the middle
  // one. 0x22 on luma with 0x11 on both chroma components is 4:2:0.
  for (int c = 0; c < (unsigned char)jpg[sof + 9]; ++c) out.push_back((unsigned char)jpg[sof + 10 + 3 * c + 1]);
  return out;
}

// Smooth areas, a hard edge and a little grain: what photographs are made of.
Node PhotoLike(int w, int h) {
  // The fixed seed makes every call draw the same picture, so runs are repeatable.
  std::uint32_t s = 12345;
  return MakeNode(w, h, [&s, w, h](int x, int y) {
    // A linear congruential step; the arithmetic wraps modulo 2^32 through unsigned overflow. The
    // state is captured by reference, so it advances with each pixel asked for.
    s = s * 1664525u + 1013904223u;
    // The top three bits give 0..7, so the grain runs from -4 to 3.
    const int grain = static_cast<int>(s >> 29) - 4;
    auto c = [grain](int v) { return MvPixel(std::clamp(v + grain, 0, 255)); };
    // The hard edge is a disc around the centre. For 96 x 64, pixels count as inside while dx² +
    // dy² < 768, a radius of about 27.
    const bool inside = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
    // The three channels fill the low, middle and high bytes. Inside the disc they are flat;
    // outside they are gradients, e.g. at x = 0 the first channel is 40 and the third is 180.
    return c(inside ? 200 : 40 + x * 120 / w) | c(90 + y * 100 / h) << 8 | c(inside ? 60 : 180 - x * 60 / w) << 16;
  });
}

// The mean difference per channel: lossy formats may stray far at a hard
// colour edge, but not on average.
double MeanError(const Node& a, const Node& b) {
  // A size mismatch returns 255, the largest possible mean, so any "< 6.0" check fails.
  if (a.width != b.width || a.height != b.height) return 255;
  double sum = 0;
  // Only the three low bytes are compared; the top byte is ignored.
  for (int x = 0; x < a.width; ++x)
    for (int y = 0; y < a.height; ++y)
      for (int shift = 0; shift < 24; shift += 8)
        sum += std::abs(int((a.At(x, y) >> shift) & 0xFF) - int((b.At(x, y) >> shift) & 0xFF));
  // Divides by the number of samples, e.g. 96 x 64 x 3 = 18432.
  return sum / (3.0 * a.width * a.height);
}

// The host's calls keep static state shared by all tests. It is reset around each test, so a
// cancel flag left set cannot fail later exports.
class ExportOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    TestHostCalls::cancel = false;
    TestHostCalls::losses.clear();
  }
  void TearDown() override { TestHostCalls::cancel = false; }
  // Every file goes in this test's own temporary directory.
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_F(ExportOptions, EachOptionShowsInTheFileAndDecodesBack) {
  const Node source = PhotoLike(96, 64);
  struct Case {
    const char* loader;
    const char* options;
    bool lossy;  // decoded back close on average; otherwise exactly
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {"L_JPEG", "subsampling=444", true, [](const std::string& f) { EXPECT_EQ(JpegSampling(f), (std::vector{0x11, 0x11, 0x11})); }},
      {"L_JPEG", "subsampling=420", true, [](const std::string& f) { EXPECT_EQ(JpegSampling(f), (std::vector{0x22, 0x11, 0x11})); }},
      {"L_WebP", "lossless=yes", false, [](const std::string& f) { EXPECT_EQ(f.substr(12, 4), "VP8L"); }},
      {"L_WebP", "lossless=no\nquality=80", true, [](const std::string& f) { EXPECT_EQ(f.substr(12, 4), "VP8 "); }},
      {"L_TIFF", "compression=none", false, [](const std::string& f) { EXPECT_EQ(TiffTag(f, 259), 1u); }},
      {"L_TIFF", "compression=lzw", false, [](const std::string& f) { EXPECT_EQ(TiffTag(f, 259), 5u); }},
      {"L_TIFF", "compression=deflate", false, [](const std::string& f) { EXPECT_EQ(TiffTag(f, 259), 8u); }},
      {"L_PNG", "compression=fast", false, [](const std::string& f) { EXPECT_EQ(f.substr(1, 3), "PNG"); }},
      {"L_PNG", "compression=normal", false, [](const std::string& f) { EXPECT_EQ(f.substr(1, 3), "PNG"); }},
      {"L_PNG", "compression=best", false, [](const std::string& f) { EXPECT_EQ(f.substr(1, 3), "PNG"); }},
  };
  // Every case writes over the same file, then checks its bytes and decodes it back.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loader) + " " + c.options);
    const std::string file = Path("out.img");
    ASSERT_TRUE(SaveNode(c.loader, source, file, c.options));
    c.check(ReadBytes(file));
    // Lossy cases only need to come close on average; lossless ones must match pixel for pixel.
    auto loaded = LoadFile(file);
    ASSERT_TRUE(loaded);
    if (c.lossy)
      EXPECT_LT(MeanError(source, *loaded), 6.0);
    else
      EXPECT_TRUE(SamePixels(source, *loaded));
  }
}

// Bands of about 2 MB are deflated apart and joined into one stream: a
// picture of several bands (and an odd last one) must come back exactly.
TEST_F(ExportOptions, PngOfManyBandsDecodesExactly) {
  const Node source = PhotoLike(1100, 1300);  // three bands: 635, 635 and 30 rows
  for (const char* level : {"compression=fast", "compression=normal", "compression=best"}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(SaveNode("L_PNG", source, Path("bands.png"), level));
    auto loaded = LoadFile(Path("bands.png"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(SamePixels(source, *loaded));
    // The last pixel lies in the short third band. QRgb keeps red in bits 16..23, while the node
    // keeps its first channel in the low byte, so the expected value swaps those bytes and masks
    // off alpha.
    QImage viaQt(QString::fromStdString(Path("bands.png")));
    EXPECT_EQ(viaQt.pixel(1099, 1299) & 0xFFFFFFu,
              ((source.At(1099, 1299) & 0xFF) << 16 | (source.At(1099, 1299) & 0xFF00) | (source.At(1099, 1299) >> 16 & 0xFF)))
        << "another decoder (Qt's, with its own checksum tests) agrees";
    // One worker deflates the same bands on the calling thread: the file is
    // the same byte for byte.
    const std::string threaded = ReadBytes(Path("bands.png"));
    ::setenv("MARVOLEN_THREADS", "1", 1);
    // The result is kept and the variable removed before the assertion. An ASSERT failing earlier
    // would return and leave one thread set for every later test.
    const bool saved = SaveNode("L_PNG", source, Path("bands1.png"), level);
    ::unsetenv("MARVOLEN_THREADS");
    ASSERT_TRUE(saved);
    // Byte equality shows the joined stream does not depend on how the bands were scheduled.
    EXPECT_EQ(ReadBytes(Path("bands1.png")), threaded);
  }
}

TEST_F(ExportOptions, QualityAndEffortChangeTheSize) {
  const Node source = PhotoLike(160, 120);
  auto size = [&](const char* loader, const char* options) {
    const std::string file = Path("sized.img");
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a lambda that returns a
    // value.
    EXPECT_TRUE(SaveNode(loader, source, file, options)) << loader << " " << options;
    return ReadBytes(file).size();
  };
  EXPECT_LT(size("L_JPEG", "quality=30"), size("L_JPEG", "quality=95"));
  // At equal quality, 4:2:0 stores a quarter of the chroma samples, so the file is smaller.
  EXPECT_LT(size("L_JPEG", "quality=92\nsubsampling=420"), size("L_JPEG", "quality=92\nsubsampling=444"));
  EXPECT_LT(size("L_WebP", "quality=30"), size("L_WebP", "quality=95"));
  EXPECT_LT(size("L_PNG", "compression=best"), size("L_PNG", "compression=fast"));
  EXPECT_LT(size("L_TIFF", "compression=deflate"), size("L_TIFF", "compression=none"));
}

TEST_F(ExportOptions, OptionsHoldForOneExportAndBadValuesAreRefused) {
  const Node source = PhotoLike(32, 16);
  ASSERT_TRUE(SaveNode("L_WebP", source, Path("a.webp"), "lossless=yes"));
  EXPECT_EQ(ReadBytes(Path("a.webp")).substr(12, 4), "VP8L");
  // With no options given, the export is lossy, the WebP default.
  ASSERT_TRUE(SaveNode("L_WebP", source, Path("b.webp")));
  EXPECT_EQ(ReadBytes(Path("b.webp")).substr(12, 4), "VP8 ") << "the next export is back to the defaults";

  // Quality must be a whole number from 1 to 100; trailing characters and an unlisted subsampling
  // are refused.
  for (const char* bad : {"quality=0", "quality=101", "quality=9x", "subsampling=422"})
    EXPECT_FALSE(SetOptions("L_JPEG", bad, TestHostCalls::Table())) << bad;
  // Options are newline-separated key=value pairs.
  EXPECT_TRUE(SetOptions("L_JPEG", "colour=blue\nquality=50", TestHostCalls::Table())) << "unknown keys are ignored";
  // Compression names belong to each loader: "best" is PNG's, "lzw" is TIFF's.
  EXPECT_FALSE(SetOptions("L_TIFF", "compression=best", TestHostCalls::Table()));
  EXPECT_FALSE(SetOptions("L_PNG", "compression=lzw", TestHostCalls::Table()));
  // An empty string succeeds and leaves PNG on its defaults.
  ASSERT_TRUE(SetOptions("L_PNG", "", TestHostCalls::Table()));
}

TEST_F(ExportOptions, ProgressMovesWhileWritingAndReading) {
  // Wide enough for the PNG writer's bands of 2 MB to be more than one.
  const Node source = PhotoLike(1100, 700);
  for (const char* loader : {"L_PNG", "L_JPEG", "L_BMP", "L_TIFF", "L_WebP"}) {
    SCOPED_TRACE(loader);
    // Clears options left from earlier tests, so each writer runs on defaults.
    ASSERT_TRUE(SetOptions(loader, "", TestHostCalls::Table()));
    StandInHost host;
    host.nodes.push_back(source);
    host.nodes.back().Resize(source.width, source.height);
    int index = 0;
    ASSERT_TRUE(Loader(loader).SaveImage(&index, Path("p.img")));
    ASSERT_GE(host.progress.size(), 2u);
    // Progress may repeat a value but never go back.
    EXPECT_TRUE(std::is_sorted(host.progress.begin(), host.progress.end()));
    EXPECT_EQ(host.progress.back(), host.progressMax) << "ends full";
    EXPECT_FALSE(host.progressShown) << "hidden again";
  }
  for (const char* loader : {"L_PNG", "L_JPEG"}) {
    SCOPED_TRACE(std::string("reading what ") + loader + " wrote");
    ASSERT_TRUE(SaveNode(loader, source, Path("r.img")));
    StandInHost host;
    int index = host.AddNode();
    ASSERT_TRUE(Loader("L_Images").LoadImage(&index, Path("r.img")));
    ASSERT_GE(host.progress.size(), 2u);
    // The maximum on reading is the height, so progress counts rows.
    EXPECT_EQ(host.progressMax, 700);
    EXPECT_EQ(host.progress.back(), 700);
  }
}

TEST_F(ExportOptions, CancelLeavesTheOldTargetAndNoFileBehind) {
  // 900 rows give the writers more than one progress step before the cancel is seen.
  const Node source = PhotoLike(64, 900);
  const std::string old = "the file that was there before";
  const std::pair<const char*, const char*> exports[] = {
      {"L_PNG", ""},       {"L_JPEG", ""},           {"L_BMP", ""}, {"L_TIFF", "compression=none"},
      {"L_TIFF", "compression=lzw"}, {"L_WebP", "lossless=no"}, {"L_WebP", "lossless=yes"}};
  for (auto [loader, options] : exports) {
    {
      SCOPED_TRACE(std::string(loader) + " " + options);
      ASSERT_TRUE(SetOptions(loader, options, TestHostCalls::Table()));
      const std::string target = Path("target.img");
      // Known old contents show whether the export touched the target.
      WriteBytes(target, old);
      // The previous iteration's handler set the flag, so it is cleared before the next export.
      TestHostCalls::cancel = false;
      StandInHost host;
      host.nodes.push_back(source);
      host.nodes.back().Resize(source.width, source.height);
      // The user presses Escape while the host handles the first progress call.
      host.onProgress = [] { TestHostCalls::cancel = true; };
      int index = 0;
      EXPECT_FALSE(Loader(loader).SaveImage(&index, target));
      EXPECT_EQ(ReadBytes(target), old);
      std::vector<std::string> left;
      // The directory must hold only the target, so any temporary file written beside it must be
      // gone.
      for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"target.img"}) << "no temporary file";
      EXPECT_FALSE(host.progressShown);
    }
  }
}

TEST_F(ExportOptions, CancelledLoadLeavesTheNodeEmpty) {
  ASSERT_TRUE(SaveNode("L_PNG", PhotoLike(40, 300), Path("c.png")));
  // With the host's table, losses go through the host's call (see below).
  ASSERT_TRUE(SetOptions("L_Images", "", TestHostCalls::Table()));
  StandInHost host;
  host.onProgress = [] { TestHostCalls::cancel = true; };
  int index = host.AddNode();
  EXPECT_FALSE(Loader("L_Images").LoadImage(&index, Path("c.png")));
  // Width 0 means the cancelled load put no pixels in the node.
  EXPECT_EQ(host.nodes[0].width, 0);
}

// What a file lost on loading, named after the file, through the host's call
// or, without one, in the status line; an intact file says nothing.
TEST_F(ExportOptions, LossesOnLoadingAreReportedByName) {
  // Sixteen bits per channel with no alpha: only the depth is lost.
  QImage deep(8, 4, QImage::Format_RGBX64);
  deep.fill(QColor::fromRgba64(1000, 30000, 65535));
  ASSERT_TRUE(deep.save(QString::fromStdString(Path("deep.png")), "png"));
  QImage clear(8, 4, QImage::Format_ARGB32);
  clear.fill(qRgba(10, 20, 30, 255));
  // One half-transparent pixel is enough to report transparency.
  clear.setPixel(3, 2, qRgba(0, 0, 0, 128));
  ASSERT_TRUE(clear.save(QString::fromStdString(Path("glass.png")), "png"));
  QImage opaque(8, 4, QImage::Format_ARGB32);
  opaque.fill(qRgba(10, 20, 30, 255));
  ASSERT_TRUE(opaque.save(QString::fromStdString(Path("opaque.png")), "png"));
  // Both losses in one file give one message, depth first.
  QImage deepClear(8, 4, QImage::Format_RGBA64);
  deepClear.fill(QColor::fromRgba64(1000, 30000, 65535, 20000));
  ASSERT_TRUE(deepClear.save(QString::fromStdString(Path("both.tif")), "tiff"));

  const std::map<std::string, std::string> expected{
      {"deep.png", "Файл deep.png: 16 бит на канал сведены к 8"},
      {"glass.png", "Файл glass.png: прозрачность заменена белым"},
      {"opaque.png", ""},
      {"both.tif", "Файл both.tif: 16 бит на канал сведены к 8, прозрачность заменена белым"},
  };
  ASSERT_TRUE(SetOptions("L_Images", "", TestHostCalls::Table()));
  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    TestHostCalls::losses.clear();
    std::vector<StandInHost::Status> statuses;
    ASSERT_TRUE(LoadFile(Path(name.c_str()), "L_Images", &statuses));
    // With the host's call present, nothing is also put in the status line.
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(TestHostCalls::losses, text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
  }

  // With no table, the report goes to the status line instead, converted to CP1251.
  ASSERT_TRUE(SetOptions("L_Images", "", nullptr));
  std::vector<StandInHost::Status> statuses;
  ASSERT_TRUE(LoadFile(Path("glass.png"), "L_Images", &statuses));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].text, mv::Utf8ToCp1251("Файл glass.png: прозрачность заменена белым"));
}

}  // namespace
