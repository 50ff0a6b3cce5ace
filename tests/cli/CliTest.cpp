// marvolen-cli end to end: the built tool with the shipped plug-ins, run as a
// process on small images written here, its JSON, images, messages and exit
// codes checked from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <csignal>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <tuple>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;
using mv::test::BinDir;
using mv::test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Pixel = std::uint32_t;  // red | green << 8 | blue << 16, as in the scheme

// Red sits in the lowest byte: Rgb(10, 30, 200) is 0x00C81E0A.
Pixel Rgb(int r, int g, int b) {
  return static_cast<Pixel>(r) | static_cast<Pixel>(g) << 8 | static_cast<Pixel>(b) << 16;
}
int Red(Pixel p) { return p & 0xFF; }
int Green(Pixel p) { return (p >> 8) & 0xFF; }
int Blue(Pixel p) { return (p >> 16) & 0xFF; }

// Sizes and every pixel must match for equality, so a 0x0 image from a failed read never equals an
// expected one. at() indexes y * width + x, and callers keep x and y in range.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // row by row
  Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  bool operator==(const Image&) const = default;
};

// gtest finds this printer by argument-dependent lookup and uses it in failure messages: the size,
// then at most the first eight pixels in hex, with "..." when more follow.
void PrintTo(const Image& img, std::ostream* os) {
  *os << img.width << "x" << img.height << " {" << std::hex;
  for (std::size_t i = 0; i < img.pixels.size() && i < 8; ++i) *os << (i ? " " : "") << img.pixels[i];
  *os << (img.pixels.size() > 8 ? " ...}" : "}") << std::dec;
}

// Calls colour for every x of a row before moving to the next y, matching the layout at() reads.
Image MakeImage(int w, int h, const std::function<Pixel(int, int)>& colour) {
  Image img{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.pixels.push_back(colour(x, y));
  return img;
}

// A copy of the same size with f applied to each pixel, used to build an expected result from an
// input.
Image Map(const Image& in, const std::function<Pixel(Pixel)>& f) {
  Image out = in;
  for (auto& p : out.pixels) p = f(p);
  return out;
}

// A 24-bit bottom-up BMP, written by hand so that the inputs depend on no loader.
void WriteBmp(const fs::path& path, const Image& img) {
  // BMP rows are padded to a multiple of four bytes: width 3 takes 9 bytes, padded to 12; width 5
  // takes 15, padded to 16.
  const int rowBytes = (img.width * 3 + 3) & ~3;
  // The pixel data size is the padded row size times the height. The file adds a 54-byte header:
  // 14 bytes of file header and 40 of BITMAPINFOHEADER.
  const std::uint32_t dataSize = static_cast<std::uint32_t>(rowBytes * img.height);
  std::vector<unsigned char> b;
  // Every header field is little-endian, low byte first.
  auto u16 = [&](std::uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  b.push_back('B');
  b.push_back('M');
  // File size, two reserved zero halves, then the offset of the pixel data, which starts right
  // after the 54-byte header.
  u32(54 + dataSize), u32(0), u32(54);
  // Info-header size, width, and a positive height, which marks the rows as bottom-up.
  u32(40), u32(static_cast<std::uint32_t>(img.width)), u32(static_cast<std::uint32_t>(img.height));
  // One plane, 24 bits per pixel, no compression, the data size, resolution, and no palette.
  u16(1), u16(24), u32(0), u32(dataSize), u32(2835), u32(2835), u32(0), u32(0);
  // Bottom row first, as a positive height requires.
  for (int y = img.height - 1; y >= 0; --y) {
    for (int x = 0; x < img.width; ++x) {
      Pixel p = img.at(x, y);
      // Each pixel is stored as blue, green, red.
      b.push_back(static_cast<unsigned char>(Blue(p)));
      b.push_back(static_cast<unsigned char>(Green(p)));
      b.push_back(static_cast<unsigned char>(Red(p)));
    }
    for (int pad = img.width * 3; pad < rowBytes; ++pad) b.push_back(0);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // tool run reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads a written result back (PNG or BMP, both lossless).
Image ReadImage(const fs::path& path) {
  // Qt picks the decoder from the file's content. An unreadable file leaves q null, and the empty
  // Image returned fails any comparison with a real picture.
  QImage q(QString::fromStdString(path.string()));
  Image img;
  if (q.isNull()) return img;
  // Converting to RGB32 makes pixel() give opaque RGB whatever format was decoded, so only the
  // three channels are compared.
  q = q.convertToFormat(QImage::Format_RGB32);
  img.width = q.width();
  img.height = q.height();
  for (int y = 0; y < q.height(); ++y)
    for (int x = 0; x < q.width(); ++x) {
      QRgb c = q.pixel(x, y);
      img.pixels.push_back(Rgb(qRed(c), qGreen(c), qBlue(c)));
    }
  return img;
}

// The whole file as bytes. A file that cannot be opened yields "".
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Direct entries only, names without paths, used to assert exactly what a folder holds afterwards.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The blend of one channel as the scheme computes it (extended precision, truncated).
int BlendChannel(int c1, int c2, int ratio) {
  // 0.01L is not exact, so the factors are computed in long double and the result truncated. Ratio
  // 25 on 255 and 0 gives 63.75, kept as 63; ratio 50 gives about 127.5, kept as 127.
  const long double f = 0.01L;
  return static_cast<int>((ratio * f) * c1 + ((100 - ratio) * f) * c2);
}

// code stays -1 until a child's status has been read.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// argv points into args and into a static copy of the path, so args must outlive the exec, and a
// later call replaces the path. The null at the end is what execv needs.
std::vector<char*> Argv(const fs::path& exe, std::vector<std::string>& args) {
  static std::string exeName;
  exeName = exe.string();
  std::vector<char*> argv{exeName.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// A normal exit gives its status, and a death by signal gives 128 plus the signal, as shells
// report it: SIGKILL (9) gives 137, SIGINT (2) gives 130.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

fs::path Cli() { return BinDir() / "marvolen-cli"; }

// Runs the tool in `cwd` with standard output and error caught in files of
// `io`, standard input read from `input`.
Result RunTool(std::vector<std::string> args, const fs::path& cwd, const fs::path& io, const fs::path& exe = Cli(),
               const fs::path& input = "/dev/null") {
  // Output goes into files under io, a folder apart from the working one, so listings of the
  // working folder never include them.
  const fs::path outFile = io / "stdout", errFile = io / "stderr";
  auto argv = Argv(exe, args);
  const pid_t pid = fork();
  if (pid == 0) {
    // 126 and 127 mark a failed chdir or exec in the child.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Standard input defaults to /dev/null, so anything the tool reads from it ends at once
    // instead of waiting on the test.
    int in = open(input.c_str(), O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input, output and error are replaced before exec, and the tool inherits them.
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // The output files are complete only after the child has ended, so they are read after waitpid.
  waitpid(pid, &status, 0);
  Result r{ExitCode(status), ReadFile(outFile), ReadFile(errFile)};
  // In a sanitizer build a fault in the tool ends it with a report and an exit
  // status that may look like an ordinary failure.
  EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
  return r;
}

// Runs the tool on a pseudo-terminal; everything it writes comes back in `out`.
Result RunOnTerminal(std::vector<std::string> args, const fs::path& cwd) {
  // forkpty gives the child a pseudo-terminal as standard input, output and error, so the tool
  // sees a terminal and all its writing comes back through master.
  auto argv = Argv(Cli(), args);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The tool starts with a terminal type set.
    setenv("TERM", "xterm", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  char buf[4096];
  // Reads until read returns 0 or an error, which happens once the child's side of the terminal is
  // closed. Draining before waitpid keeps the child from blocking on a full terminal buffer.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = ExitCode(status);
  return r;
}

// A parse failure or non-object text is recorded as an expectation failure showing the text. The
// object is still returned, possibly empty, so the caller's own checks fail visibly instead of
// crashing.
QJsonObject ParseJson(const std::string& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
  EXPECT_TRUE(doc.isObject()) << text;
  return doc.object();
}

// A missing or non-string value becomes "", so an absent key fails a comparison with a real
// string.
std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

class CliTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir_.path(); }
  // Cli runs in the test's folder and CliIn in another start folder. Both capture output in io_.
  Result Cli(std::vector<std::string> args) { return RunTool(std::move(args), dir_.path(), io_.path()); }
  Result CliIn(const fs::path& cwd, std::vector<std::string> args) { return RunTool(std::move(args), cwd, io_.path()); }

  // A 3 x 2 test picture with every channel different in every pixel.
  static Image Sample(int seed = 0) {
    // Seed 0 gives Rgb(10, 30, 200) at (0, 0) and Rgb(150, 130, 80) at (2, 1). A seed adds to red
    // and green only.
    return MakeImage(3, 2, [seed](int x, int y) { return Rgb(10 + 70 * x + seed, 30 + 100 * y + seed, 200 - 50 * x - 20 * y); });
  }

  // dir_ is the working folder; io_ holds the captured output files.
  TempDir dir_;
  TempDir io_;
};

// ---- --info ----------------------------------------------------------------

TEST_F(CliTest, InfoListsTheShippedPluginsAndAnEmptyScheme) {
  Result r = Cli({"--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  QJsonObject info = ParseJson(r.out);

  // mask tells whether the filter takes a channel mask.
  struct Expected { const char* id; const char* name; bool mask; };
  const std::vector<Expected> filters = {
      {"F_Shatter", "Дрожание", false},    {"F_Sharpen", "Увеличение резкости", false},
      {"F_Lowlight", "Затемнение", true},  {"F_Uplight", "Просветление", true},
      {"F_Blur", "Размытие", false},       {"F_Negative", "Негатив", true},
      {"F_BlackAndWhite", "Черно-белое", false}, {"F_Extract", "Выделение слоёв", true}};
  const QJsonArray got = info["filters"].toArray();
  // An exact count, so any extra or missing shipped filter fails here.
  ASSERT_EQ(got.size(), static_cast<int>(filters.size()));
  std::set<std::string> seen;
  for (int i = 0; i < got.size(); ++i) {
    QJsonObject f = got[i].toObject();
    // Each entry's index must equal its position in the array.
    EXPECT_EQ(f["index"].toInt(-1), i);
    seen.insert(Str(f["id"]));
    for (const auto& e : filters)
      if (Str(f["id"]) == e.id) {
        EXPECT_EQ(Str(f["name"]), e.name) << e.id;
        // The default passed to toBool is the opposite of the expected flag, so a missing key
        // fails.
        EXPECT_EQ(f["usesChannelMask"].toBool(!e.mask), e.mask) << e.id;
      }
  }
  // Together with the per-id check, this proves every expected id appears exactly once.
  EXPECT_EQ(seen.size(), filters.size());
  for (const auto& e : filters) EXPECT_TRUE(seen.count(e.id)) << e.id;

  std::map<std::string, QJsonObject> loaders;
  const QJsonArray ls = info["loaders"].toArray();
  for (int i = 0; i < ls.size(); ++i) {
    EXPECT_EQ(ls[i].toObject()["index"].toInt(-1), i);
    loaders[Str(ls[i].toObject()["id"])] = ls[i].toObject();
  }
  // Every shipped loader must be listed with a non-empty name.
  for (const char* id : {"L_Images", "L_PNG", "L_JPEG", "L_BMP", "L_TIFF", "L_WebP"}) {
    ASSERT_TRUE(loaders.count(id)) << id;
    EXPECT_FALSE(Str(loaders[id]["name"]).empty()) << id;
  }
  // The all-images entry only loads, and the PNG entry saves.
  EXPECT_TRUE(loaders["L_Images"]["canLoad"].toBool());
  EXPECT_FALSE(loaders["L_Images"]["canSave"].toBool());
  EXPECT_TRUE(loaders["L_PNG"]["canSave"].toBool());
  EXPECT_TRUE(info["nodes"].isArray());
  // With no node added, "nodes" must still be present, as an empty array.
  EXPECT_TRUE(info["nodes"].toArray().isEmpty());
}

// ---- one image through the actions -------------------------------------------

TEST_F(CliTest, ActionsRunInOrderOnPathsRelativeToTheStartDirectory) {
  const Image in = Sample();
  WriteBmp(Dir() / "in.bmp", in);
  fs::create_directory(Dir() / "sub");
  // Paths are relative to the start folder sub: ../in.bmp is read from the test folder, plain.png
  // and red.png land in sub, and ../gb.png lands back in the test folder. "--mask 0:0:1" sets
  // entry 0 of node 0 to red only. --info runs after the last mask, so it reports mask 6.
  Result r = CliIn(Dir() / "sub", {"--add", "../in.bmp", "--export", "0:plain.png", "--filter", "0:F_Negative",
                                   "--mask", "0:0:1", "--export", "0:red.png", "--mask", "0:0:gb", "--info",
                                   "--export", "0:../gb.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Exported before the filter: the picture as it was read.
  EXPECT_EQ(ReadImage(Dir() / "sub/plain.png"), in);
  // Mask 1: only red inverted; then mask "gb" (6): green and blue, red back as it was.
  EXPECT_EQ(ReadImage(Dir() / "sub/red.png"),
            Map(in, [](Pixel p) { return Rgb(255 - Red(p), Green(p), Blue(p)); }));
  EXPECT_EQ(ReadImage(Dir() / "gb.png"), Map(in, [](Pixel p) { return Rgb(Red(p), 255 - Green(p), 255 - Blue(p)); }));

  // One --add makes exactly one node.
  const QJsonArray nodes = ParseJson(r.out)["nodes"].toArray();
  ASSERT_EQ(nodes.size(), 1);
  QJsonObject n = nodes[0].toObject();
  EXPECT_EQ(n["index"].toInt(-9), 0);
  // The default true makes a missing "generated" key fail.
  EXPECT_FALSE(n["generated"].toBool(true));
  EXPECT_EQ(n["width"].toInt(), 3);
  EXPECT_EQ(n["height"].toInt(), 2);
  EXPECT_EQ(n["baseWidth"].toInt(), 3);
  EXPECT_EQ(n["baseHeight"].toInt(), 2);
  EXPECT_EQ(n["left"].toInt(-9), 0);
  EXPECT_EQ(n["top"].toInt(-9), 0);
  // -1 in first, second and ratio marks a node not made by blending. The default 0 makes a missing
  // key fail.
  EXPECT_EQ(n["first"].toInt(0), -1);
  EXPECT_EQ(n["second"].toInt(0), -1);
  EXPECT_EQ(n["ratio"].toInt(0), -1);
  const QJsonArray chain = n["chain"].toArray();
  ASSERT_EQ(chain.size(), 1);
  EXPECT_EQ(Str(chain[0].toObject()["id"]), "F_Negative");
  // "gb" is green (2) plus blue (4).
  EXPECT_EQ(chain[0].toObject()["mask"].toInt(), 6);
}

TEST_F(CliTest, ChainEntriesAreMovedAndRemovedAndTheNodeReRun) {
  const Image in = Sample();
  WriteBmp(Dir() / "in.bmp", in);
  // Negative on red, Negative on green, Negative on blue; the blue one goes
  // first, then the red one is removed: green and blue stay inverted.
  Result r = Cli({"--add", "in.bmp", "--filter", "0:F_Negative", "--mask", "0:0:r", "--filter", "0:F_Negative",
                  "--mask", "0:1:g", "--filter", "0:F_Negative", "--mask", "0:2:b", "--move-filter", "0:2:0",
                  "--remove-filter", "0:1", "--info", "--export", "0:out.png", "--undo", "--undo", "--export",
                  "0:back.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  const QJsonArray chain = ParseJson(r.out)["nodes"].toArray()[0].toObject()["chain"].toArray();
  ASSERT_EQ(chain.size(), 2);
  EXPECT_EQ(chain[0].toObject()["mask"].toInt(), 4);
  EXPECT_EQ(chain[1].toObject()["mask"].toInt(), 2);
  EXPECT_EQ(ReadImage(Dir() / "out.png"), Map(in, [](Pixel p) { return Rgb(Red(p), 255 - Green(p), 255 - Blue(p)); }));
  // Each edit is one step: two undos give back all three inversions.
  EXPECT_EQ(ReadImage(Dir() / "back.png"), Map(in, [](Pixel p) { return Rgb(255 - Red(p), 255 - Green(p), 255 - Blue(p)); }));
}

TEST_F(CliTest, BlendFollowsItsSourcesAndDeleteTakesDependentsAlong) {
  WriteBmp(Dir() / "red.bmp", MakeImage(4, 3, [](int, int) { return Rgb(255, 0, 0); }));
  WriteBmp(Dir() / "green.bmp", MakeImage(2, 5, [](int, int) { return Rgb(0, 255, 0); }));
  // Node 2 is the blend of nodes 0 and 1. It is exported at the default ratio, again after
  // "--ratio 2:25", and again after a filter changes source 0.
  Result r = Cli({"--add", "red.bmp", "--add", "green.bmp", "--blend", "0:1", "--export", "2:half.png", "--ratio",
                  "2:25", "--export", "2:quarter.png", "--filter", "0:F_Negative", "--export", "2:after.png", "--info"});
  ASSERT_EQ(r.code, 0) << r.err;

  auto uniform = [](int w, int h, Pixel p) { return MakeImage(w, h, [p](int, int) { return p; }); };
  // The smaller width and height of the two; ratio 50 at first, then 25.
  EXPECT_EQ(ReadImage(Dir() / "half.png"), uniform(2, 3, Rgb(BlendChannel(255, 0, 50), BlendChannel(0, 255, 50), 0)));
  // The ratio weights the first source: red 255 * 0.25 = 63.75 gives 63, green 255 * 0.75 = 191.25
  // gives 191.
  EXPECT_EQ(ReadImage(Dir() / "quarter.png"), uniform(2, 3, Rgb(63, 191, 0)));
  // A filter on a source recomputes the blend: red (255,0,0) became (0,255,255).
  EXPECT_EQ(ReadImage(Dir() / "after.png"),
            uniform(2, 3, Rgb(0, BlendChannel(255, 255, 25), BlendChannel(255, 0, 25))));

  const QJsonArray nodes = ParseJson(r.out)["nodes"].toArray();
  // Two loaded sources and the blend.
  ASSERT_EQ(nodes.size(), 3);
  QJsonObject g = nodes[2].toObject();
  EXPECT_TRUE(g["generated"].toBool());
  // The blend names its sources by node index.
  EXPECT_EQ(g["first"].toInt(), 0);
  EXPECT_EQ(g["second"].toInt(), 1);
  EXPECT_EQ(g["ratio"].toInt(), 25);
  EXPECT_EQ(g["width"].toInt(), 2);
  EXPECT_EQ(g["height"].toInt(), 3);

  // Deleting a source removes the blend too; restoring drops a chain.
  r = Cli({"--add", "red.bmp", "--add", "green.bmp", "--blend", "0:1", "--filter", "1:F_Negative", "--delete", "0",
           "--restore", "0", "--export", "0:restored.png", "--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  const QJsonArray left = ParseJson(r.out)["nodes"].toArray();
  ASSERT_EQ(left.size(), 1);
  // The node keeps green's own size of 2 x 5.
  EXPECT_EQ(left[0].toObject()["width"].toInt(), 2);
  EXPECT_EQ(left[0].toObject()["height"].toInt(), 5);
  EXPECT_TRUE(left[0].toObject()["chain"].toArray().isEmpty());
  EXPECT_EQ(ReadImage(Dir() / "restored.png"), uniform(2, 5, Rgb(0, 255, 0)));
}

TEST_F(CliTest, UndoAndRedoTakeOneStepEachAndSayWhenThereIsNone) {
  const Image red = MakeImage(4, 3, [](int, int) { return Rgb(255, 0, 0); });
  WriteBmp(Dir() / "red.bmp", red);
  WriteBmp(Dir() / "green.bmp", MakeImage(2, 5, [](int, int) { return Rgb(0, 255, 0); }));
  // Two undos take back the deletion and the filter. The redo puts the filter back, and three more
  // undos remove the filter, green's add and red's add, leaving no node.
  Result r = Cli({"--add", "red.bmp", "--add", "green.bmp", "--filter", "0:F_Negative", "--delete", "1", "--undo",
                  "--undo", "--export", "0:undone.png", "--redo", "--export", "0:redone.png", "--undo", "--undo",
                  "--undo", "--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadImage(Dir() / "undone.png"), red) << "the filter was undone, node 1 is back";
  EXPECT_EQ(ReadImage(Dir() / "redone.png"), MakeImage(4, 3, [](int, int) { return Rgb(0, 255, 255); }));
  EXPECT_TRUE(ParseJson(r.out)["nodes"].toArray().isEmpty()) << "every step undone";

  for (const char* action : {"--undo", "--redo"}) {
    // With one edit done, --undo succeeds, but --redo has nothing to redo and ends the run with
    // code 1.
    r = Cli({"--add", "red.bmp", action, "--info"});
    const bool undo = std::string(action) == "--undo";
    ASSERT_EQ(r.code, undo ? 0 : 1) << action;
    if (!undo) {
      EXPECT_THAT(r.err, HasSubstr("--redo: nothing to redo"));
    }
    // With no edit at all, both actions fail with code 1.
    r = Cli({action});
    EXPECT_EQ(r.code, 1) << action;
    EXPECT_THAT(r.err, HasSubstr(std::string(action) + ": nothing to " + (undo ? "undo" : "redo")));
  }
}

TEST_F(CliTest, ASavedProjectOpensToTheSameScheme) {
  WriteBmp(Dir() / "a.bmp", Sample());
  WriteBmp(Dir() / "b.bmp", Sample(40));
  Result first = Cli({"--add", "a.bmp", "--add", "b.bmp", "--blend", "0:1", "--ratio", "2:30", "--filter",
                      "0:F_Negative", "--mask", "0:0:5", "--filter", "2:F_Extract", "--save", "p.mvl", "--export",
                      "2:one.png", "--info"});
  ASSERT_EQ(first.code, 0) << first.err;
  Result second = Cli({"--open", "p.mvl", "--export", "2:two.png", "--info"});
  ASSERT_EQ(second.code, 0) << second.err;

  const QJsonArray before = ParseJson(first.out)["nodes"].toArray();
  const QJsonArray after = ParseJson(second.out)["nodes"].toArray();
  ASSERT_EQ(before.size(), 3);
  // The whole node arrays must be equal: sizes, sources, ratio, chains and masks.
  EXPECT_EQ(after, before);
  const Image one = ReadImage(Dir() / "one.png");
  EXPECT_EQ(one.width, 3);
  // Reopening must reproduce the blend's pixels exactly.
  EXPECT_EQ(ReadImage(Dir() / "two.png"), one);
}

// ---- errors --------------------------------------------------------------------

// A bad argument is reported, naming it, before any action runs.
TEST_F(CliTest, BadArgumentsStopTheRunBeforeAnythingChanges) {
  WriteBmp(Dir() / "in.bmp", Sample());
  struct Case {
    std::vector<std::string> bad;
    std::string named;
  };
  // Each case adds one malformed or conflicting argument together with the text the message must
  // contain. A mask above 7 (r + g + b) and a repeated letter are refused, and an "--opt=value"
  // form is reported as "--opt value".
  const std::vector<Case> cases = {
      {{"--mask", "0:x:5"}, "--mask 0:x:5"},
      {{"--mask", "0:0:9"}, "--mask 0:0:9"},
      {{"--mask", "0:1"}, "--mask 0:1"},
      {{"--mask", "0:0:rr"}, "--mask 0:0:rr"},
      {{"--remove-filter", "0:x"}, "--remove-filter 0:x"},
      {{"--move-filter", "0:1"}, "--move-filter 0:1"},
      {{"--move-filter", "0:1:-1"}, "--move-filter 0:1:-1"},
      {{"--filter", "0:F_Nope"}, "F_Nope"},
      {{"--filter", "0:f_negative"}, "'f_negative' is loaded (did you mean F_Negative?)"},
      {{"--batch", "in", "--out", "o", "--chain", "F_Blurr:rg"}, "'F_Blurr' is loaded (did you mean F_Blur?)"},
      {{"--filter", "x:F_Negative"}, "--filter x:F_Negative"},
      {{"--blend", "0"}, "--blend 0"},
      {{"--ratio", "0:101"}, "--ratio 0:101"},
      {{"--delete=-1"}, "--delete -1"},
      {{"--restore", "99999999999"}, "--restore 99999999999"},
      {{"--export", "0:out.xyz"}, "--export 0:out.xyz"},
      {{"--batch", "in"}, "--out"},
      {{"--batch", "--out", "o"}, "--from-list"},
      {{"--batch", "in", "--out", "o", "--name", "{name}.{extension}"}, "{extension}"},
      {{"--batch", "in.bmp", "--out", "o", "--name", "../{name}.png"}, "leaves the output folder"},
      {{"--batch", "in.bmp", "--out", "o", "--shard", "3/3"}, "--shard 3/3"},
      {{"--batch", "in.bmp", "--out", "o", "--resume"}, "--manifest"},
      {{"--batch", "in.bmp", "--out", "o", "--jobs", "0"}, "--jobs"},
      {{"--batch", "in.bmp", "--out", "o", "--from-list", "no-list.txt"}, "no-list.txt: cannot read the list: No such file or directory"},
      {{"--format", "png"}, "--format"},
      {{"--batch", "nowhere", "--chain", "F_Negative", "--out", "o"}, "nowhere: no such file or folder: No such file or directory"},
      {{"--batch", ".", "--chain", "F_Negative,,F_Blur", "--out", "o"}, "--chain"},
      {{"--batch", ".", "--chain", "F_Negative", "--out", "o", "--format", "gif"}, "--format"},
      {{"--plugins", "no-such-folder"}, "no-such-folder"},
      {{"--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    // A valid add and export go before the bad argument and a save after it. Because neither
    // early.png nor late.mvl may appear, the whole command line is checked before the first action
    // runs.
    std::vector<std::string> args = {"--add", "in.bmp", "--export", "0:early.png"};
    args.insert(args.end(), c.bad.begin(), c.bad.end());
    args.insert(args.end(), {"--save", "late.mvl"});
    Result r = Cli(args);
    // Code 2 marks a bad command line.
    EXPECT_EQ(r.code, 2) << c.named << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Dir() / "early.png")) << c.named;
    EXPECT_FALSE(fs::exists(Dir() / "late.mvl")) << c.named;
    // The batch output folder o must not be created either.
    EXPECT_FALSE(fs::exists(Dir() / "o")) << c.named;
  }
  // No argument at all is a bad command line too.
  Result none = Cli({});
  EXPECT_EQ(none.code, 2);
  EXPECT_THAT(none.err, HasSubstr("no action"));
}

// A failing action is reported; the actions before it ran, those after it do not.
TEST_F(CliTest, AFailingActionEndsTheRunWithItsReason) {
  WriteBmp(Dir() / "in.bmp", Sample());
  // The PNG signature followed by text: recognised as PNG by content, yet impossible to decode.
  std::ofstream(Dir() / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n but nothing after that";
  struct Case {
    std::vector<std::string> bad;
    std::vector<std::string> said;
  };
  // Each case is a valid command line whose action fails when it runs. The texts are what the
  // message must contain, starting with the action as typed.
  const std::vector<Case> cases = {
      {{"--filter", "1:F_Negative"}, {"--filter 1:F_Negative", "node 1 does not exist"}},
      {{"--mask", "0:0:1"}, {"--mask 0:0:1", "no entry 0"}},
      {{"--remove-filter", "0:0"}, {"--remove-filter 0:0", "no entry 0"}},
      {{"--filter", "0:F_Negative", "--move-filter", "0:0:1"}, {"--move-filter 0:0:1", "no entry 1"}},
      {{"--remove-filter", "1:0"}, {"--remove-filter 1:0", "node 1 does not exist"}},
      {{"--ratio", "0:50"}, {"--ratio 0:50", "not a blended node"}},
      {{"--blend", "0:3"}, {"--blend 0:3", "3 does not exist"}},
      {{"--delete", "1"}, {"--delete 1"}},
      {{"--add", "missing.bmp"}, {"--add missing.bmp", "no such file: No such file or directory"}},
      {{"--add", "broken.png"}, {"--add broken.png"}},
      {{"--open", "in.bmp"}, {"--open in.bmp", "При загрузке проекта произошла ошибка!"}},
      {{"--open", "missing.mvl"}, {"--open missing.mvl", "no such file: No such file or directory"}},
      {{"--export", "0:no/such/folder/x.png"},
       {"--export 0:no/such/folder/x.png", "Не удалось сохранить изображение!: ", "folder: No such file or directory"}},
      {{"--save", "no/such/folder/p.mvl"}, {"--save no/such/folder/p.mvl", "folder: No such file or directory"}},
      {{"--export", "0:in.bmp/x.png"}, {"--export 0:in.bmp/x.png", "in.bmp: Not a directory"}},
  };
  for (const auto& c : cases) {
    // Removing early.png first makes its presence afterwards proof that this run wrote it.
    fs::remove(Dir() / "early.png");
    std::vector<std::string> args = {"--add", "in.bmp", "--export", "0:early.png"};
    args.insert(args.end(), c.bad.begin(), c.bad.end());
    args.insert(args.end(), {"--export", "0:late.png", "--info"});
    Result r = Cli(args);
    // Code 1 marks a failed action, unlike code 2 for a bad command line.
    EXPECT_EQ(r.code, 1) << c.said[0] << "\n" << r.err;
    for (const auto& s : c.said) EXPECT_THAT(r.err, HasSubstr(s));
    EXPECT_TRUE(fs::exists(Dir() / "early.png")) << c.said[0];
    // Nothing after the failure runs: neither the late export nor --info, so standard output stays
    // empty.
    EXPECT_FALSE(fs::exists(Dir() / "late.png")) << c.said[0];
    EXPECT_EQ(r.out, "") << c.said[0];
  }
}

// A path that is no file is named for what it is, and a name or text with
// control characters is printed with them written out: one error line, which
// neither forges a second line nor drives the terminal.
TEST_F(CliTest, MessagesSayWhatAPathIsAndCarryNoControlCharacters) {
  fs::create_directory(Dir() / "folder");
  // A named pipe: opening it for reading would wait for a writer, so the run finishing with this
  // message shows the path is judged by its type.
  ASSERT_EQ(::mkfifo((Dir() / "pipe").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // /dev/null is a character device.
  const std::vector<Case> cases = {
      {{"--open", "folder"}, "--open folder: is a folder, not a file"},
      {{"--open", "pipe"}, "--open pipe: is a named pipe (FIFO), not a file"},
      {{"--open", "/dev/null"}, "--open /dev/null: is a device, not a file"},
      {{"--add", "folder"}, "--add folder: is a folder, not a file"},
      {{"--add", "x\nmarvolen-cli: 0 problems\x1b[32m.bmp"},
       "--add x\\nmarvolen-cli: 0 problems\\x1b[32m.bmp: no such file: No such file or directory"},
      {{"--add", "c1\xc2\x9b" "31m.bmp"}, "--add c1\\u009b31m.bmp: no such file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Result r = Cli(c.args);
    EXPECT_EQ(r.code, 1);
    // An exact match: one line, the tool's prefix, and one final newline.
    EXPECT_EQ(r.err, "marvolen-cli: " + c.said + "\n");
  }
}

// The image libraries' own diagnostics stay off standard error unless
// --verbose asks for them; --quiet leaves errors alone.
TEST_F(CliTest, ImageLibraryMessagesOnlyWhenVerboseAndQuietKeepsErrors) {
  // A three-byte file named .tga that cannot be decoded.
  std::ofstream(Dir() / "bad.tga", std::ios::binary) << std::string("\0\0\n", 3);
  const std::string refused = "marvolen-cli: --add bad.tga: Неверный формат файла, изображение не может быть загружено\n";
  EXPECT_EQ(Cli({"--add", "bad.tga"}).err, refused);
  // --quiet does not hide errors.
  EXPECT_EQ(Cli({"--quiet", "--add", "bad.tga"}).err, refused);
  // With --verbose, the Qt TGA handler's own diagnostic reaches standard error.
  EXPECT_THAT(Cli({"--verbose", "--add", "bad.tga"}).err, HasSubstr("QTgaHandler"));
  // --quiet and --verbose together are a bad command line.
  EXPECT_EQ(Cli({"--quiet", "--verbose", "--info"}).code, 2);
}

// Under a file-size limit smaller than the project the save fails with a
// message, the tool is not killed by SIGXFSZ, and the previous file stays
// with nothing left beside it.
TEST_F(CliTest, SaveUnderAFileSizeLimitFailsWithoutDying) {
  // The input BMP alone is 64 rows of 192 bytes plus the 54-byte header, 12342 bytes, far above
  // the limit. It is written before the limit is set.
  WriteBmp(Dir() / "in.bmp", MakeImage(64, 64, [](int x, int y) { return Rgb(x, y, 7); }));
  fs::create_directory(Dir() / "out");
  // The earlier content must survive the failed save.
  std::ofstream(Dir() / "out/p.mvl") << "the previous project";
  // The limit is inherited by the tool; SIGXFSZ keeps its default action
  // across exec, so the tool's own choice is what is tested.
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  // Only the soft limit changes, to 4096 bytes; the child inherits it. The hard limit is kept, so
  // the saved value can be restored.
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Result r = Cli({"--add", "in.bmp", "--save", "out/p.mvl"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--save out/p.mvl: the project could not be written"));
  EXPECT_EQ(ReadFile(Dir() / "out/p.mvl"), "the previous project");
  // No temporary file is left beside the project.
  EXPECT_EQ(Names(Dir() / "out"), std::set<std::string>{"p.mvl"});
}

// ---- the plug-in folder ----------------------------------------------------------

TEST_F(CliTest, PluginsComeFromAFolderOfAnyNameWithTheRegistrysMessages) {
  // The plug-ins the build places beside the tool.
  const fs::path shipped = BinDir() / "Plugins";
  // The space in the folder name checks that --plugins takes it as one path.
  const fs::path mine = Dir() / "my plugins";
  fs::create_directory(mine);
  // Three loaders, so that BMP input and PNG output work.
  for (const char* loader : {"images.plugin", "png.plugin", "bmp.plugin"}) fs::copy_file(shipped / loader, mine / loader);
  // The same filter twice: the second is refused with the registry's message.
  fs::copy_file(shipped / "negativefx.plugin", mine / "a.plugin");
  fs::copy_file(shipped / "negativefx.plugin", mine / "b.plugin");
  // A fixture filter whose id and name hold quotes, backslashes and control characters.
  fs::copy_file(fs::path(MV_CLI_FIXTURE_DIR) / "oddfx.plugin", mine / "oddfx.plugin");
  WriteBmp(Dir() / "in.bmp", Sample());

  // The id must survive the command line and JSON escaping unchanged.
  const std::string odd = "F_Odd\"\\";
  Result r = Cli({"--plugins", "my plugins", "--add", "in.bmp", "--filter", "0:" + odd, "--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string duplicate = "Не удалось загрузить плагин: класс плагина уже был зарегистрирован ранее.";
  EXPECT_THAT(r.err, HasSubstr(duplicate));
  // find equal to rfind means the duplicate message appears exactly once.
  EXPECT_EQ(r.err.find(duplicate), r.err.rfind(duplicate));  // once

  QJsonObject info = ParseJson(r.out);
  std::vector<std::string> ids;
  std::string oddName;
  for (const auto& f : info["filters"].toArray()) {
    ids.push_back(Str(f.toObject()["id"]));
    if (ids.back() == odd) oddName = Str(f.toObject()["name"]);
  }
  // The second copy of F_Negative is refused, so only two filters load.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("F_Negative", odd));
  // The name keeps its quote, tab, backslash and control characters through the JSON output.
  EXPECT_EQ(oddName, "Странный \"фильтр\"\t\\\x01/\u0098");
  EXPECT_THAT(r.out, HasSubstr("\\u0098")) << "written out, not as the control character";
  EXPECT_EQ(Str(info["nodes"].toArray()[0].toObject()["chain"].toArray()[0].toObject()["id"]), odd);
  // Only the three copied loaders are listed.
  EXPECT_EQ(info["loaders"].toArray().size(), 3);

  // A project that needs a filter the folder lacks: the reader's message, then the open's.
  ASSERT_EQ(Cli({"--add", "in.bmp", "--filter", "0:F_Blur", "--save", "blur.mvl"}).code, 0);
  // The folder given by absolute path lacks F_Blur, so the open fails.
  r = Cli({"--plugins", mine.string(), "--open", "blur.mvl", "--info"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Фильтр 'F_Blur', используемый в проекте, не загружен в системе!"));
  EXPECT_THAT(r.err, HasSubstr("При загрузке проекта произошла ошибка!"));
  // --info after the failed open never runs.
  EXPECT_EQ(r.out, "");

  // A folder that is named Plugins, somewhere else.
  fs::create_directories(Dir() / "else/Plugins");
  fs::copy_file(shipped / "bwfx.plugin", Dir() / "else/Plugins/bwfx.plugin");
  // The trailing slash is accepted. The folder holds one filter and no loader.
  r = Cli({"--plugins", "else/Plugins/", "--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  info = ParseJson(r.out);
  ASSERT_EQ(info["filters"].toArray().size(), 1);
  EXPECT_EQ(Str(info["filters"].toArray()[0].toObject()["id"]), "F_BlackAndWhite");
  EXPECT_TRUE(info["loaders"].toArray().isEmpty());
}

// The tool takes its plug-ins from beside itself only: a "Plugins" folder in
// the current directory is never loaded, a tool with no plug-in folder
// creates none, and a plug-in others could change is refused by name.
TEST_F(CliTest, PluginsComeFromBesideTheToolNeverFromTheCurrentFolder) {
  // A Plugins folder in the start folder holding the odd fixture.
  const fs::path planted = Dir() / "Plugins";
  fs::create_directory(planted);
  fs::copy_file(fs::path(MV_CLI_FIXTURE_DIR) / "oddfx.plugin", planted / "oddfx.plugin");
  Result r = Cli({"--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  QJsonObject info = ParseJson(r.out);
  // A run with no --plugins loads the eight shipped filters from beside the tool, and none of them
  // is the planted fixture.
  EXPECT_EQ(info["filters"].toArray().size(), 8);
  for (const auto& f : info["filters"].toArray()) EXPECT_NE(Str(f.toObject()["id"]), "F_Odd\"\\");

  // A copy of the tool alone in a folder, started from the planted folder.
  const fs::path alone = Dir() / "alone";
  fs::create_directory(alone);
  fs::copy_file(BinDir() / "marvolen-cli", alone / "marvolen-cli");
  // A copy of the tool alone in a folder, run with the planted folder as its start folder.
  r = RunTool({"--info"}, planted, io_.path(), alone / "marvolen-cli");
  ASSERT_EQ(r.code, 0) << r.err;
  // The message names the missing folder beside the copy.
  EXPECT_THAT(r.err, HasSubstr((alone / "Plugins").string()));
  EXPECT_TRUE(ParseJson(r.out)["filters"].toArray().isEmpty());
  // A missing plug-in folder is reported, not created, both beside the copy and in the start
  // folder.
  EXPECT_FALSE(fs::exists(alone / "Plugins"));
  EXPECT_FALSE(fs::exists(planted / "Plugins"));

  // Writable by the group: refused, and the message names the file.
  fs::permissions(planted / "oddfx.plugin", fs::perms::group_write, fs::perm_options::add);
  // Named explicitly this time; "Plugins" resolves to the planted folder.
  r = Cli({"--plugins", "Plugins", "--info"});
  // The run still succeeds; the refused plug-in only costs a message.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr((planted / "oddfx.plugin").string()));
  EXPECT_TRUE(ParseJson(r.out)["filters"].toArray().isEmpty());
}

// A plug-in that kills the tool while it loads leaves nothing behind: the
// --plugins folder is scanned in place, with no temporary folder or link.
TEST_F(CliTest, APluginThatKillsTheToolWhileLoadingLeavesNothingBehind) {
  const fs::path mine = Dir() / "mine";
  fs::create_directory(mine);
  fs::copy_file(fs::path(MV_CLI_FIXTURE_DIR) / "killfx.plugin", mine / "killfx.plugin");
  const fs::path temp = Dir() / "tmp";
  fs::create_directory(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);
  const Result r = Cli({"--plugins", "mine", "--info"});
  ::unsetenv("TMPDIR");
  // 128 + 9: the fixture kills the tool with SIGKILL while it loads.
  EXPECT_EQ(r.code, 128 + SIGKILL);
  EXPECT_TRUE(fs::is_empty(temp)) << "left in the temporary folder";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Dir())) left.push_back(e.path().filename().string());
  // Only the two folders the test made; io_ lies elsewhere.
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("mine", "tmp"));
  // mine still holds just its one plug-in: no link or copy was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 1);
}

// ---- --batch -------------------------------------------------------------------

class BatchTest : public CliTest {
 protected:
  // b.bmp is written before a.bmp, so the reported order comes from sorting, not from creation.
  void SetUp() override {
    fs::create_directory(Dir() / "in");
    WriteBmp(Dir() / "in/b.bmp", Sample(5));
    WriteBmp(Dir() / "in/a.bmp", Sample());
    // A 5 x 4 image, a size different from the 3 x 2 samples.
    WriteBmp(Dir() / "in/c.bmp", MakeImage(5, 4, [](int x, int y) { return Rgb(x * 50, y * 60, 128); }));
  }
  // Name -> bytes of every file of a folder.
  std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Only the folder's direct files are read, mapped by name to their bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
  }
};

TEST_F(BatchTest, AppliesTheChainToEveryImageAndKeepsGoingPastABrokenOne) {
  // bad.png is named like an image but is not one. notes.txt is passed over by its name and is not
  // counted.
  std::ofstream(Dir() / "in/bad.png", std::ios::binary) << "not an image at all";
  std::ofstream(Dir() / "in/notes.txt") << "not an image, and not named like one";
  const auto inputs = Snapshot(Dir() / "in");

  // Negative, then Extract masked to red and blue.
  Result r = Cli({"--batch", "in", "--chain", "F_Negative,F_Extract:rb", "--out", "out", "--format", "png"});
  // One failed image makes the batch end with code 1, after processing the rest.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The broken input leaves no output.
  EXPECT_EQ(Names(Dir() / "out"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
  // The inputs are unchanged byte for byte.
  EXPECT_EQ(Snapshot(Dir() / "in"), inputs);

  // Name order, one plain line per file (standard error is no terminal here), then the failures.
  const auto a = r.err.find("[1/4] a.bmp: ok"), b = r.err.find("[2/4] b.bmp: ok"),
             bad = r.err.find("[3/4] bad.png: failed"), c = r.err.find("[4/4] c.bmp: ok"),
             summary = r.err.find("1 of 4 images failed:\n  bad.png: ");
  ASSERT_NE(a, std::string::npos) << r.err;
  ASSERT_NE(summary, std::string::npos) << r.err;
  EXPECT_LT(a, b);
  EXPECT_LT(b, bad);
  EXPECT_LT(bad, c);
  EXPECT_LT(c, summary);

  // Each result is what the same chain gives one image at a time.
  EXPECT_EQ(ReadImage(Dir() / "out/a.png"), Map(Sample(), [](Pixel p) { return Rgb(255 - Red(p), 0, 255 - Blue(p)); }));
  for (const char* name : {"a", "b", "c"}) {
    const std::string ref = std::string("ref_") + name + ".png";
    // Each reference goes through the single-image actions. "--mask 0:1:5" gives entry 1, Extract,
    // red (1) plus blue (4), the same as ":rb" in the chain.
    Result one = Cli({"--add", std::string("in/") + name + ".bmp", "--filter", "0:F_Negative", "--filter",
                      "0:F_Extract", "--mask", "0:1:5", "--export", "0:" + ref});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(ReadImage(Dir() / ("out/" + std::string(name) + ".png")), ReadImage(Dir() / ref)) << name;
  }
}

TEST_F(BatchTest, KeepsEachInputsFormatAndLeavesTheSchemeAsItWas) {
  // A node is added before the batch. Without --format, each result keeps its input's extension.
  Result r = Cli({"--add", "in/a.bmp", "--batch", "in", "--chain", "F_BlackAndWhite", "--out", "out", "--info"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Names(Dir() / "out"), (std::set<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  EXPECT_EQ(ReadImage(Dir() / "out/a.bmp"), Map(Sample(), [](Pixel p) {
              // Black and white is the truncated mean: (10 + 30 + 200) / 3 = 80 for the first
              // pixel.
              int g = (Red(p) + Green(p) + Blue(p)) / 3;
              return Rgb(g, g, g);
            }));
  const QJsonArray nodes = ParseJson(r.out)["nodes"].toArray();
  ASSERT_EQ(nodes.size(), 1);
  // The scheme's node keeps its empty chain after the batch.
  EXPECT_TRUE(nodes[0].toObject()["chain"].toArray().isEmpty());
}

TEST_F(BatchTest, NeverOverwritesItsInputs) {
  const auto inputs = Snapshot(Dir() / "in");
  // The input folder spelled four ways (plain, with "/.", via "..", absolute) is refused as the
  // output folder with code 2.
  for (const std::string& out : std::vector<std::string>{"in", "in/.", "./in/../in/", (Dir() / "in").string()}) {
    Result r = Cli({"--batch", "in", "--chain", "F_Negative", "--out", out});
    EXPECT_EQ(r.code, 2) << out;
    EXPECT_THAT(r.err, HasSubstr("--out")) << out;
    EXPECT_EQ(Snapshot(Dir() / "in"), inputs) << out;
  }

  // A result that would land on an input through a hard link: refused before anything is written.
  fs::create_directory(Dir() / "out");
  // out/b.bmp and in/b.bmp become one file, so writing that result would change an input.
  fs::create_hard_link(Dir() / "in/b.bmp", Dir() / "out/b.bmp");
  Result r = Cli({"--batch", "in", "--chain", "F_Negative", "--out", "out"});
  // Code 1, not 2: the clash is found when the batch runs, not while the arguments are read.
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("b.bmp"));
  EXPECT_EQ(Snapshot(Dir() / "in"), inputs);
  // Only the link remains: no result was written.
  EXPECT_EQ(Names(Dir() / "out"), std::set<std::string>{"b.bmp"});
  fs::remove(Dir() / "out/b.bmp");

  // Two inputs with one base name: the first result stays, the second is a failure.
  WriteBmp(Dir() / "in/a.BMP", Sample(80));
  r = Cli({"--batch", "in", "--chain", "F_Negative", "--out", "out", "--format", "png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("would overwrite the result of"));
  EXPECT_EQ(Names(Dir() / "out"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
  // "a.BMP" sorts before "a.bmp": its result is the one written.
  EXPECT_EQ(ReadImage(Dir() / "out/a.png"),
            Map(Sample(80), [](Pixel p) { return Rgb(255 - Red(p), 255 - Green(p), 255 - Blue(p)); }));
}

TEST_F(BatchTest, DrawsAProgressBarOnATerminal) {
  // Standard output and error are a terminal here.
  Result r = RunOnTerminal({"--batch", "in", "--chain", "F_Negative", "--out", "out"}, Dir());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\r"));
  // A full bar of 30 '#' at 3 of 3, redrawn in place with carriage returns.
  EXPECT_THAT(r.out, HasSubstr("[" + std::string(30, '#') + "] 3/3"));
  // The per-file lines used when not on a terminal are absent.
  EXPECT_THAT(r.out, Not(HasSubstr("[1/3]")));
  EXPECT_EQ(Names(Dir() / "out").size(), 3u);
}

// ---- the batch at scale: workers, shards, manifest, inputs and names ---------

// Relative path -> bytes of every file below `dir`.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // A folder that does not exist gives an empty map, so a comparison fails instead of throwing.
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().lexically_relative(dir).generic_string()] = ReadFile(e.path());
  return files;
}

// The names alone, for comparing which files exist without their bytes.
std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
  std::set<std::string> keys;
  for (const auto& [k, v] : m) keys.insert(k);
  return keys;
}

// The manifest's whole lines as JSON objects.
std::vector<QJsonObject> ManifestLines(const fs::path& path) {
  std::vector<QJsonObject> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A line cut short by a stopped run is not JSON, and no line.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    // A partial line yields no object and is skipped.
    if (doc.isObject()) lines.push_back(doc.object());
  }
  return lines;
}

class BatchScaleTest : public CliTest {
 protected:
  // `count` images of different sizes and colours, some in subfolders.
  void MakeInputs(int count) {
    for (int i = 0; i < count; ++i) {
      // i % 3 == 2 goes to sub, and i % 6 == 5 (which also has i % 3 == 2) to sub/deep: of six
      // inputs, img2 is in sub, img5 in sub/deep, the rest at the top.
      const fs::path dir = Dir() / "in" / (i % 3 == 2 ? "sub" : "") / (i % 6 == 5 ? "deep" : "");
      fs::create_directories(dir);
      // Sizes run from 9 to 12 by 6 to 8, and colours depend on i, so no two results coincide.
      WriteBmp(dir / ("img" + std::to_string(i) + ".bmp"), MakeImage(9 + i % 4, 6 + i % 3, [i](int x, int y) {
                 return Rgb((x * 29 + i * 17) & 255, (y * 41 + i * 3) & 255, (x * y * 7 + i) & 255);
               }));
    }
  }
};

TEST_F(BatchScaleTest, TwoJobsWriteExactlyWhatOneJobWrites) {
  MakeInputs(10);
  // Both the lossless and the lossy format must give identical bytes with one job or two.
  for (const std::string format : {"png", "jpg"}) {
    std::map<std::string, std::string> outputs[2];
    std::string progress[2];
    for (int jobs : {1, 2}) {
      const std::string out = "out" + format + std::to_string(jobs);
      // Recursive, with a mask on Negative, then Blur and Sharpen.
      Result r = Cli({"--batch", "in", "--recursive", "--chain", "F_Negative:r,F_Blur,F_Sharpen", "--out", out,
                      "--format", format, "--jobs", std::to_string(jobs)});
      ASSERT_EQ(r.code, 0) << r.err;
      outputs[jobs - 1] = Tree(Dir() / out);
      progress[jobs - 1] = r.err;
    }
    EXPECT_EQ(outputs[0].size(), 10u) << format;
    // The trees are compared under EXPECT_TRUE, so a failure does not print the files' bytes.
    EXPECT_TRUE(outputs[0] == outputs[1]) << format;
    // The files are reported in the batch's order whatever order they end in.
    EXPECT_EQ(progress[1], progress[0]) << format;
    // Sorted by relative path, the seven top-level images come first, then sub/deep/img5, sub/img2
    // and finally sub/img8 as the tenth.
    EXPECT_THAT(progress[1], HasSubstr("[10/10] sub/img8.bmp: ok"));
  }
}

TEST_F(BatchScaleTest, AWorkerThatDiesFailsOnlyItsOwnFile) {
  MakeInputs(4);
  // A 7-wide image among inputs 9 to 12 wide. The expected message shows that the fixture filter's
  // crash lands on it alone.
  WriteBmp(Dir() / "in/wide7.bmp", MakeImage(7, 3, [](int, int) { return Rgb(1, 2, 3); }));
  const fs::path plugins = Dir() / "plugins";
  fs::create_directory(plugins);
  // Only the three loaders the batch needs, plus the crashing fixture.
  for (const char* p : {"images.plugin", "png.plugin", "bmp.plugin"}) fs::copy_file(BinDir() / "Plugins" / p, plugins / p);
  fs::copy_file(fs::path(MV_CLI_FIXTURE_DIR) / "crashfx.plugin", plugins / "crashfx.plugin");

  Result r = Cli({"--plugins", "plugins", "--batch", "in", "--recursive", "--chain", "F_Crash", "--out", "out",
                  "--format", "png", "--jobs", "2", "--manifest", "m.jsonl"});
  EXPECT_EQ(r.code, 1);
  // The dead worker's file is reported with the signal that ended it, and the batch goes on.
  EXPECT_THAT(r.err, HasSubstr("1 of 5 images failed:\n  wide7.bmp: the worker process was ended by signal 9"));
  // The other four results are written.
  EXPECT_EQ(Keys(Tree(Dir() / "out")),
            (std::set<std::string>{"img0.png", "img1.png", "img3.png", "sub/img2.png"}));
  const auto lines = ManifestLines(Dir() / "m.jsonl");
  // The failed file is recorded too: five lines, one "failed".
  ASSERT_EQ(lines.size(), 5u);
  int failed = 0;
  for (const auto& l : lines) failed += Str(l["status"]) == "failed";
  EXPECT_EQ(failed, 1);
}

// --jobs N is the batch's share of the processors: its processes run N
// threads of pixel work between them, whatever the number of files, and a
// MARVOLEN_THREADS the user gave is left as it is.
TEST_F(BatchScaleTest, JobsShareTheProcessorsAmongTheProcesses) {
  MakeInputs(4);
  const fs::path plugins = Dir() / "plugins";
  fs::create_directory(plugins);
  for (const char* p : {"images.plugin", "png.plugin", "bmp.plugin"}) fs::copy_file(BinDir() / "Plugins" / p, plugins / p);
  // For each call, the fixture appends "pid threads" to the file named by MV_TEST_THREADS_LOG.
  fs::copy_file(fs::path(MV_CLI_FIXTURE_DIR) / "threadsfx.plugin", plugins / "threadsfx.plugin");
  struct Case {
    const char* jobs;
    const char* input;   // the folder, or one file of it
    const char* given;   // MARVOLEN_THREADS set by the user, or null
    const char* expect;  // what every call of the filter saw
  };
  const Case cases[] = {
      {"1", "in", nullptr, "1"},           // one process, one thread
      {"2", "in", nullptr, "1"},           // two processes, one thread each
      {"4", "in/img0.bmp", nullptr, "4"},  // one file: its work takes all four
      {"2", "in", "3", "3"},               // the user's setting stands
  };
  // The cases set the variable themselves: one from the test's own
  // environment is put back at the end.
  const char* outer = std::getenv("MARVOLEN_THREADS");
  // A copy, because the pointer from getenv may not survive the unsetenv that follows.
  const std::string kept = outer ? outer : "";
  ::unsetenv("MARVOLEN_THREADS");
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--jobs ") + c.jobs + " " + c.input);
    const fs::path log = Dir() / ("threads" + std::to_string(run) + ".log");
    const std::string out = "out" + std::to_string(run++);
    ::setenv("MV_TEST_THREADS_LOG", log.c_str(), 1);
    if (c.given) ::setenv("MARVOLEN_THREADS", c.given, 1);
    Result r = Cli({"--plugins", "plugins", "--batch", c.input, "--recursive", "--chain", "F_Threads", "--out", out,
                    "--format", "png", "--jobs", c.jobs});
    ::unsetenv("MARVOLEN_THREADS");
    ::unsetenv("MV_TEST_THREADS_LOG");
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(ReadFile(log));
    std::set<std::string> seen;
    int calls = 0;
    // Reads pid and thread-count pairs until the stream fails. calls counts them, and seen keeps
    // the distinct counts.
    for (std::string pid, threads; lines >> pid >> threads; ++calls) seen.insert(threads);
    // One filter call per input: four for the folder, one for the single file.
    EXPECT_EQ(calls, std::string(c.input) == "in" ? 4 : 1);
    EXPECT_EQ(seen, std::set<std::string>{c.expect});
  }
  // The outer value is restored only if there was one.
  if (outer) ::setenv("MARVOLEN_THREADS", kept.c_str(), 1);
}

TEST_F(BatchScaleTest, ShardsRunByGnuParallelAddUpToTheWholeBatch) {
  MakeInputs(12);
  // {n} in the name numbers each input by its place in the whole batch, so equal trees also show
  // that shards number inputs as the unsharded run does.
  const std::vector<std::string> common = {"--batch", "in", "--recursive", "--chain", "F_Negative", "--format", "png",
                                           "--name", "{dir}/{n}_{name}.{ext}"};
  std::vector<std::string> whole = common;
  whole.insert(whole.end(), {"--out", "whole", "--jobs", "1"});
  Result r = Cli(whole);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto expected = Tree(Dir() / "whole");
  ASSERT_EQ(expected.size(), 12u);

  // Three shards at once on this machine, as GNU Parallel would run them on three.
  std::vector<std::string> args = {"--will-cite", "--halt", "never", (BinDir() / "marvolen-cli").string()};
  args.insert(args.end(), common.begin(), common.end());
  // Parallel replaces {} with 0, 1 and 2, giving shards k/3 with manifests m0, m1 and m2.
  args.insert(args.end(), {"--out", "sharded", "--shard", "{}/3", "--manifest", "m{}.jsonl", ":::", "0", "1", "2"});
  const std::string parallel = "/usr/bin/parallel";
  ASSERT_TRUE(fs::exists(parallel)) << "GNU Parallel is missing: install the packages of scripts/common.sh";
  auto argv = Argv(parallel, args);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(Dir().c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int err = open((io_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Parallel's output and errors go to one file, shown if it fails.
    dup2(in, 0), dup2(err, 1), dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit status 0 from parallel means every shard succeeded.
  ASSERT_EQ(ExitCode(status), 0) << ReadFile(io_.path() / "stderr");

  // The union of the shards' outputs equals the unsharded run byte for byte.
  EXPECT_TRUE(Tree(Dir() / "sharded") == expected);
  // No input was taken by two shards, and every shard had a share.
  std::multiset<std::string> inputs;
  for (int k = 0; k < 3; ++k) {
    const auto lines = ManifestLines(Dir() / std::string("m").append(std::to_string(k)).append(".jsonl"));
    // Every shard had at least one input.
    EXPECT_FALSE(lines.empty()) << k;
    for (const auto& l : lines) {
      EXPECT_EQ(Str(l["status"]), "ok");
      inputs.insert(Str(l["input"]));
    }
  }
  EXPECT_EQ(inputs.size(), 12u);
  // Twelve lines and twelve distinct inputs: each input was taken by exactly one shard.
  EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()).size(), 12u);
}

TEST_F(BatchScaleTest, ResumeAfterAnInterruptedRunDoesExactlyTheRest) {
  MakeInputs(6);
  const std::vector<std::string> run = {"--batch", "in", "--recursive", "--chain", "F_Blur", "--out", "out",
                                        "--format", "png", "--manifest", "m.jsonl"};
  // A complete run first, kept as the reference for the resumed outputs.
  ASSERT_EQ(Cli(run).code, 0);
  const auto complete = Tree(Dir() / "out");
  auto lines = ManifestLines(Dir() / "m.jsonl");
  ASSERT_EQ(lines.size(), 6u);

  // What a run stopped part way leaves: the first two files done and
  // recorded; the third's output half written and its line cut short;
  // nothing for the rest; and one recorded ok whose output is gone since.
  std::ifstream in(Dir() / "m.jsonl");
  std::vector<std::string> raw;
  for (std::string l; std::getline(in, l);) raw.push_back(l);
  in.close();
  std::ofstream(Dir() / "m.jsonl", std::ios::binary | std::ios::trunc)
      << raw[0] << "\n" << raw[1] << "\n" << raw[5] << "\n" << raw[2].substr(0, raw[2].size() / 2);
  // Each output path is read from that input's line in the complete run.
  auto outputOf = [&](int k) { return fs::path(Str(lines[static_cast<std::size_t>(k)]["output"])); };
  // Markers that must survive, showing inputs 0 and 1 are not redone.
  for (int k : {0, 1}) std::ofstream(outputOf(k), std::ios::binary | std::ios::trunc) << "marker: kept";
  // Input 2's output is half written and must be redone.
  std::ofstream(outputOf(2), std::ios::binary | std::ios::trunc) << "\x89PNG half";
  // Input 5 is recorded ok, yet its output is now gone, so it is redone as well.
  for (int k : {3, 4, 5}) fs::remove(outputOf(k));

  Result r = Cli([&] {
    auto a = run;
    a.push_back("--resume");
    return a;
  }());
  ASSERT_EQ(r.code, 0) << r.err;
  // Only inputs 0 and 1 count as done: recorded, with their outputs present.
  EXPECT_THAT(r.err, HasSubstr("2 images were done before (--resume)"));
  // Exactly the rest was processed: the new lines name inputs 2..5, each once.
  const auto after = ManifestLines(Dir() / "m.jsonl");
  ASSERT_EQ(after.size(), 7u);  // three kept (the cut line is no line), four new
  std::set<std::string> redone;
  // The first three lines are the kept ones; the four after them come from the resumed run.
  for (std::size_t i = 3; i < after.size(); ++i) redone.insert(Str(after[i]["input"]));
  EXPECT_EQ(redone, (std::set<std::string>{Str(lines[2]["input"]), Str(lines[3]["input"]), Str(lines[4]["input"]),
                                           Str(lines[5]["input"])}));
  for (int k : {0, 1}) EXPECT_EQ(ReadFile(outputOf(k)), "marker: kept");
  for (int k : {2, 3, 4, 5}) {
    const std::string rel = outputOf(k).lexically_relative(Dir() / "out").generic_string();
    // Each redone output matches the complete run byte for byte.
    EXPECT_EQ(ReadFile(outputOf(k)), complete.at(rel)) << rel;
  }
}

TEST_F(BatchScaleTest, ResumeAfterAKilledRunDoesExactlyTheRest) {
  // Large enough that the run is still going when it is killed.
  fs::create_directories(Dir() / "in/sub");
  // Thirty 320 x 240 images, one in four in sub, so the run is still going when it is killed.
  for (int i = 0; i < 30; ++i)
    WriteBmp(Dir() / "in" / (i % 4 ? "" : "sub") / ("img" + std::to_string(i) + ".bmp"),
             MakeImage(320, 240, [i](int x, int y) { return Rgb((x * 7 + i) & 255, (y * 3 + x * i) & 255, (x ^ y) & 255); }));
  const std::vector<std::string> run = {"--batch", "in", "--recursive", "--chain", "F_Blur,F_Sharpen", "--out", "out",
                                        "--format", "png", "--manifest", "m.jsonl", "--jobs", "1"};
  // Killed without warning once a few files are recorded.
  std::vector<std::string> args = run;
  // argv points into args, which stays alive for the whole test and is reused with --resume.
  auto argv = Argv(BinDir() / "marvolen-cli", args);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(Dir().c_str()) != 0) _exit(126);
    // All three standard streams go to /dev/null.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  // Polls every millisecond, without blocking, until three whole lines are recorded or the child
  // has ended.
  while (!ended && ManifestLines(Dir() / "m.jsonl").size() < 3) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    usleep(1000);
  }
  // A run that ended on its own would leave nothing to resume.
  ASSERT_FALSE(ended) << "the run ended before it was killed";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  std::set<std::string> done;
  for (const auto& l : ManifestLines(Dir() / "m.jsonl")) done.insert(Str(l["input"]));
  // At least one input must be left for the resume.
  ASSERT_LT(done.size(), 30u) << "the run ended before it was killed";

  args.push_back("--resume");
  Result r = Cli(args);
  ASSERT_EQ(r.code, 0) << r.err;
  // Every input is recorded exactly once in all: the rest, and nothing twice.
  std::multiset<std::string> all;
  // The lines from the killed run and from the resume together.
  for (const auto& l : ManifestLines(Dir() / "m.jsonl")) all.insert(Str(l["input"]));
  EXPECT_EQ(all.size(), 30u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 30u);
  std::vector<std::string> whole = run;
  // Element 6 is the value of --out, so this makes a complete run into "whole" for comparison.
  whole[6] = "whole";
  ASSERT_EQ(Cli(whole).code, 0);
  // A writer killed mid-file may leave its hidden temporary file behind
  // (".mv-*.tmp"); every result itself is whole.
  auto results = Tree(Dir() / "out");
  // Names starting with ".mv-" are the hidden temporaries; they are dropped before the comparison.
  std::erase_if(results, [](const auto& file) {
    const std::string name = std::filesystem::path(file.first).filename().string();
    return name.rfind(".mv-", 0) == 0;
  });
  // The same names first, then the same bytes.
  EXPECT_EQ(Keys(results), Keys(Tree(Dir() / "whole")));
  EXPECT_TRUE(results == Tree(Dir() / "whole"));
}

// Inputs from folders, files, globs and lists, and where their outputs go.
TEST_F(BatchScaleTest, InputsAndOutputNames) {
  MakeInputs(6);  // in/img0, img1, img3, img4, sub/img2, sub/deep/img5
  // A comment line, two entries and a blank line.
  std::ofstream(Dir() / "list.txt") << "# two of them\nin/sub/img2.bmp\n\nin/img4.bmp\n";
  const std::string list = "in/img3.bmp\nin/sub/deep/img5.bmp\n";
  // stdin.txt is given as standard input to every case. Only "--from-list -" reads it.
  std::ofstream(Dir() / "stdin.txt") << list;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {"folder", {"--batch", "in"}, {"img0.png", "img1.png", "img3.png", "img4.png"}},
      {"recursive keeps the tree",
       {"--batch", "in", "--recursive"},
       {"img0.png", "img1.png", "img3.png", "img4.png", "sub/img2.png", "sub/deep/img5.png"}},
      {"recursive, flattened by the template",
       {"--batch", "in/sub", "--recursive", "--name", "{name}.{ext}"},
       {"img2.png", "img5.png"}},
      {"numbered", {"--batch", "in", "--name", "{n}-{name}-small.{ext}"}, {"1-img0-small.png", "2-img1-small.png", "3-img3-small.png", "4-img4-small.png"}},
      {"subfolder in the name",
       {"--batch", "in", "--recursive", "--name", "{ext}/{dir}/{name}.{ext}"},
       {"png/img0.png", "png/img1.png", "png/img3.png", "png/img4.png", "png/sub/img2.png", "png/sub/deep/img5.png"}},
      {"files and a glob", {"--batch", "in/img1.bmp", "in/sub/*.bmp", "in/img0.bmp"}, {"img1.png", "img2.png", "img0.png"}},
      {"a list file", {"--batch", "--from-list", "list.txt"}, {"img2.png", "img4.png"}},
      {"standard input", {"--batch", "in/img0.bmp", "--from-list", "-"}, {"img0.png", "img3.png", "img5.png"}},
  };
  for (const auto& c : cases) {
    // Each case starts with no output folder.
    fs::remove_all(Dir() / "out");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", "out", "--format", "png", "--chain", "F_Negative"});
    // RunTool with standard input taken from stdin.txt.
    Result r = RunTool(args, Dir(), io_.path(), BinDir() / "marvolen-cli", Dir() / "stdin.txt");
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(Keys(Tree(Dir() / "out")), c.outputs) << c.what;
  }

  // --no-overwrite: an existing output is kept and counted, the rest written.
  fs::remove_all(Dir() / "out");
  fs::create_directories(Dir() / "out");
  // A file in the way, with content that is no image.
  std::ofstream(Dir() / "out/img1.png") << "mine";
  // No --chain: the images are only converted.
  Result r = Cli({"--batch", "in", "--out", "out", "--format", "png", "--no-overwrite", "--manifest", "m.jsonl"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("1 image skipped: the output exists (--no-overwrite)"));
  // The kept file is not reported as processed.
  EXPECT_THAT(r.err, Not(HasSubstr("img1.bmp: ok")));
  EXPECT_EQ(ReadFile(Dir() / "out/img1.png"), "mine");
  EXPECT_EQ(Keys(Tree(Dir() / "out")), (std::set<std::string>{"img0.png", "img1.png", "img3.png", "img4.png"}));
  std::map<std::string, std::string> status;
  // Statuses mapped by input file name.
  for (const auto& l : ManifestLines(Dir() / "m.jsonl")) status[fs::path(Str(l["input"])).filename().string()] = Str(l["status"]);
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"img0.bmp", "ok"}, {"img1.bmp", "skipped"}, {"img3.bmp", "ok"}, {"img4.bmp", "ok"}}));
}

TEST_F(BatchScaleTest, AnEmptyChainConvertsAndEveryFormatNameIsTaken) {
  const Image in = Sample();
  fs::create_directory(Dir() / "in");
  WriteBmp(Dir() / "in/a.bmp", in);
  // An empty --chain value and no --chain at all must both convert.
  for (const std::vector<std::string>& chain : {std::vector<std::string>{"--chain", ""}, std::vector<std::string>{}}) {
    fs::remove_all(Dir() / "out");
    // The upper-case format name is accepted, and the output extension comes out as a.png.
    std::vector<std::string> args = {"--batch", "in", "--out", "out", "--format", "PNG"};
    args.insert(args.end(), chain.begin(), chain.end());
    Result r = Cli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadImage(Dir() / "out/a.png"), in);
  }
  for (const std::string format : {"jpeg", "jpg", "tiff", "tif", "webp", "bmp"}) {
    Result r = Cli({"--batch", "in", "--out", "all", "--format", format});
    ASSERT_EQ(r.code, 0) << format << "\n" << r.err;
    // The extension follows the format word as given. JPEG is lossy, so only the width is checked.
    EXPECT_EQ(ReadImage(Dir() / ("all/a." + format)).width, 3) << format;
  }
}

TEST_F(CliTest, ListsFiltersAndEndsItsHelpWithExamples) {
  Result r = Cli({"--list-filters"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> rows;
  std::istringstream lines(r.out);
  // Each row is keyed by its first word, the filter id.
  for (std::string line; std::getline(lines, line);) rows[line.substr(0, line.find(' '))] = line;
  struct Expected { const char* id; const char* name; bool mask; };
  const std::vector<Expected> filters = {
      {"F_Shatter", "Дрожание", false},    {"F_Sharpen", "Увеличение резкости", false},
      {"F_Lowlight", "Затемнение", true},  {"F_Uplight", "Просветление", true},
      {"F_Blur", "Размытие", false},       {"F_Negative", "Негатив", true},
      {"F_BlackAndWhite", "Черно-белое", false}, {"F_Extract", "Выделение слоёв", true}};
  EXPECT_EQ(rows.size(), filters.size()) << r.out;
  for (const auto& f : filters) {
    ASSERT_TRUE(rows.count(f.id)) << f.id << "\n" << r.out;
    EXPECT_THAT(rows[f.id], HasSubstr(f.name));
    // Each row ends by telling whether the filter takes a channel mask.
    EXPECT_THAT(rows[f.id], ::testing::EndsWith(f.mask ? "channel mask: yes" : "channel mask: no")) << f.id;
  }

  Result help = Cli({"--help"});
  ASSERT_EQ(help.code, 0);
  // The last "Examples:", so an earlier mention does not count.
  const auto examples = help.out.rfind("Examples:");
  ASSERT_NE(examples, std::string::npos);
  // The examples come after the exit-status section.
  EXPECT_GT(examples, help.out.find("Exit status"));
  for (const char* shown : {"--list-filters", "--jobs", "--shard", "--from-list", "--name", "parallel "})
    EXPECT_THAT(help.out.substr(examples), HasSubstr(shown)) << shown;
}

}  // namespace

namespace {

// --quiet: the failures and nothing else.
TEST_F(BatchTest, QuietShowsOnlyTheFailures) {
  // A broken input, so there is a failure to show.
  std::ofstream(Dir() / "in/bad.png", std::ios::binary) << "not an image at all";
  Result r = Cli({"--quiet", "--batch", "in", "--chain", "F_Negative", "--out", "out", "--format", "png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Names(Dir() / "out"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
  // No "ok" line under --quiet.
  EXPECT_THAT(r.err, Not(HasSubstr(": ok")));
  EXPECT_THAT(r.err, HasSubstr("bad.png"));
}

}  // namespace

namespace {

// ---- export options, loss warnings, Ctrl+C ----------------------------------------

TEST_F(CliTest, ExportOptionsReachTheWrittenFile) {
  // A 64 x 48 gradient, large enough that quality changes the JPEG size.
  const Image photo = MakeImage(64, 48, [](int x, int y) { return Rgb(x * 4, y * 5, (x * y) & 255); });
  WriteBmp(Dir() / "p.bmp", photo);
  // Adds the photo, exports node 0 to out, then appends the option under test.
  auto run = [&](std::vector<std::string> extra, const char* out) {
    std::vector<std::string> args{"--add", "p.bmp", "--export", std::string("0:") + out};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  };
  ASSERT_EQ(run({"--quality", "20"}, "low.jpg").code, 0);
  // An upper-case extension still selects JPEG.
  ASSERT_EQ(run({"--quality", "98"}, "high.JPEG").code, 0);
  EXPECT_LT(ReadFile(Dir() / "low.jpg").size(), ReadFile(Dir() / "high.JPEG").size());
  ASSERT_EQ(run({"--lossless"}, "exact.webp").code, 0);
  // In the WebP container, bytes 12 to 15 are the first chunk's tag: "VP8L" for the lossless
  // bitstream, "VP8 " for the lossy one.
  EXPECT_EQ(ReadFile(Dir() / "exact.webp").substr(12, 4), "VP8L");
  // The lossless result reads back pixel for pixel.
  EXPECT_EQ(ReadImage(Dir() / "exact.webp"), photo);
  ASSERT_EQ(run({"--quality", "50"}, "lossy.webp").code, 0);
  EXPECT_EQ(ReadFile(Dir() / "lossy.webp").substr(12, 4), "VP8 ");
  // The compression value is accepted in upper case.
  ASSERT_EQ(run({"--compression", "LZW"}, "lzw.tif").code, 0);
  const std::string tif = ReadFile(Dir() / "lzw.tif");
  EXPECT_NE(tif.find(std::string("\x03\x01\x03\x00\x01\x00\x00\x00\x05\x00", 10)), std::string::npos)
      << "tag 259 (compression) = 5 (LZW)";
  EXPECT_EQ(ReadImage(Dir() / "lzw.tif"), photo);
  // PNG at its highest effort is still lossless.
  ASSERT_EQ(run({"--compression", "best"}, "best.png").code, 0);
  EXPECT_EQ(ReadImage(Dir() / "best.png"), photo);

  // Values no format takes, or that do not fit the file's: a bad command line.
  for (auto [extra, file, says] : std::vector<std::tuple<std::vector<std::string>, const char*, const char*>>{
           {{"--quality", "0"}, "x.jpg", "--quality 0"},
           {{"--compression", "zip"}, "x.png", "--compression zip"},
           {{"--compression", "lzw"}, "x.png", "PNG takes fast, normal or best"},
           {{"--quality", "50", "--lossless"}, "x.webp", "lossless WebP file has no quality"}}) {
    Result r = run(extra, file);
    // Code 2, and the export never creates the file.
    EXPECT_EQ(r.code, 2) << file;
    EXPECT_THAT(r.err, HasSubstr(says));
    EXPECT_FALSE(fs::exists(Dir() / file));
  }
}

TEST_F(CliTest, WhatAFileLostOnLoadingIsAWarningAndTheRunSucceeds) {
  QImage deep(4, 3, QImage::Format_RGBA64);
  // 16 bits per channel and a partial alpha, so both the reduction to 8 bits and the loss of
  // transparency are reported.
  deep.fill(QColor::fromRgba64(1000, 30000, 65535, 30000));
  ASSERT_TRUE(deep.save(QString::fromStdString((Dir() / "deep.png").string()), "png"));
  Result r = Cli({"--add", "deep.png", "--export", "0:flat.bmp"});
  // A loss is a warning: the run still succeeds.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("marvolen-cli: warning: Файл deep.png: 16 бит на канал сведены к 8, "
                               "прозрачность заменена белым\n"));
  // The export still happens.
  EXPECT_TRUE(fs::exists(Dir() / "flat.bmp"));
}

TEST_F(CliTest, CtrlCStopsTheBatchAndRemovesTheFileBeingWritten) {
  fs::create_directory(Dir() / "in");
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
    WriteBmp(Dir() / "in" / name, MakeImage(2400, 1800, [](int x, int y) { return Rgb(x & 255, y & 255, (x ^ y) & 255); }));
  std::vector<std::string> args{"--batch", "in", "--chain", "F_Negative", "--out", "out", "--format", "webp", "--lossless"};
  // ::Cli is the free function giving the tool's path, which the fixture's Cli member would
  // otherwise hide.
  auto argv = Argv(::Cli(), args);
  const fs::path errFile = io_.path() / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(Dir().c_str()) != 0) _exit(126);
    // Only standard error is redirected.
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Once the first result is there, the second is being written: interrupt it.
  for (int i = 0; i < 6000 && !fs::exists(Dir() / "out" / "a.webp"); ++i) usleep(5000);
  // SIGINT, as Ctrl+C sends it.
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  // 130 = 128 + SIGINT (2).
  EXPECT_EQ(ExitCode(status), 130);
  EXPECT_THAT(ReadFile(errFile), HasSubstr("interrupted"));
  const std::set<std::string> left = Names(Dir() / "out");
  EXPECT_TRUE(left.count("a.webp"));
  // Fewer than four results: the batch stopped early.
  EXPECT_LT(left.size(), 4u);
  for (const std::string& name : left) {
    // A name starting with '.' would be a hidden temporary left behind.
    EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
    // Every file left is a whole image at full width.
    EXPECT_EQ(ReadImage(Dir() / "out" / name).width, 2400) << name << " is whole";
  }
}

}  // namespace
