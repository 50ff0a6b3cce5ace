// The export decisions shared by the program and marvolen-cli: the format a
// typed name picks, the final name, and the options text of each format.
#include <gtest/gtest.h>

#include "ExportPlan.h"
#include "LoaderCalls.h"

using namespace mv::exporting;

namespace {

// Registry order as shipped: BMP 1, JPEG 2, PNG 3, TIFF 4, WebP 5 (0 reads only).
const std::vector<Saver> kSavers = {
    {1, {"bmp"}}, {2, {"jpg", "jpeg"}}, {3, {"png"}}, {4, {"tif", "tiff"}}, {5, {"webp"}}};
constexpr int kBmp = 1, kJpeg = 2, kPng = 3, kTiff = 4, kWebp = 5;

TEST(ExportPlan, TypedNameAndChosenTypeGiveLoaderAndName) {
  struct Row {
    const char* typed;
    int chosen;
    int loader;
    const char* name;
  };
  const Row rows[] = {
      // The typed extension wins over the chosen type, in any letter case.
      {"/p/photo.jpg", kPng, kJpeg, "/p/photo.jpg"},
      {"/p/photo.JPEG", kPng, kJpeg, "/p/photo.JPEG"},
      {"/p/scan.Tif", kWebp, kTiff, "/p/scan.Tif"},
      {"/p/scan.tiff", kBmp, kTiff, "/p/scan.tiff"},
      {"/p/photo.png", kPng, kPng, "/p/photo.png"},
      // No extension: the chosen type's first one is appended.
      {"/p/photo", kPng, kPng, "/p/photo.png"},
      {"/p/photo", kJpeg, kJpeg, "/p/photo.jpg"},
      {"/p/photo.", kTiff, kTiff, "/p/photo.tif"},
      {"/p/.hidden", kWebp, kWebp, "/p/.hidden.webp"},
      {"/p.d/photo", kBmp, kBmp, "/p.d/photo.bmp"},
      // An extension nothing writes: the name is kept whole, the chosen type appended.
      {"/p/notes.txt", kPng, kPng, "/p/notes.txt.png"},
      {"/p/archive.tar.gz", kJpeg, kJpeg, "/p/archive.tar.gz.jpg"},
      {"/p/v1.2", kWebp, kWebp, "/p/v1.2.webp"},
      // No chosen type (the command line): only a known extension names a loader.
      {"/p/photo.webp", -1, kWebp, "/p/photo.webp"},
      {"/p/photo", -1, -1, "/p/photo"},
      {"/p/notes.txt", -1, -1, "/p/notes.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.typed) + " chosen " + std::to_string(r.chosen));
    const ExportTarget t = PlanExport(r.typed, r.chosen, kSavers);
    EXPECT_EQ(t.Loader, r.loader);
    EXPECT_EQ(t.FileName, r.name);
  }
}

TEST(ExportPlan, OtherSpellingOfAFormatFindsItsLoader) {
  // A JPEG loader whose mask names only "*.jpg" still takes "photo.jpeg".
  const std::vector<Saver> savers = {{7, {"jpg"}}, {8, {"tif"}}};
  EXPECT_EQ(PlanExport("photo.jpeg", 8, savers).Loader, 7);
  EXPECT_EQ(PlanExport("photo.TIFF", 7, savers).Loader, 8);
}

TEST(ExportPlan, MaskExtensions) {
  EXPECT_EQ(MaskExtensions("*.jpg;*.JPEG"), (std::vector<std::string>{"jpg", "jpeg"}));
  EXPECT_EQ(MaskExtensions(" *.png ; *.* ;*;photo?.x;*.tif"), (std::vector<std::string>{"png", "tif"}));
  EXPECT_TRUE(MaskExtensions("").empty());
}

TEST(ExportPlan, OptionTextOfEachFormat) {
  ExportOptions o;
  EXPECT_EQ(OptionText(ImageType::Jpeg, o), "quality=92\nsubsampling=444");
  EXPECT_EQ(OptionText(ImageType::WebP, o), "lossless=no\nquality=90");
  EXPECT_EQ(OptionText(ImageType::Png, o), "compression=normal");
  EXPECT_EQ(OptionText(ImageType::Tiff, o), "compression=none");
  EXPECT_EQ(OptionText(ImageType::Bmp, o), "");
  o.JpegQuality = 40;
  o.JpegSubsample = true;
  o.WebpLossless = true;
  o.Png = PngCompression::Best;
  o.Tiff = TiffCompression::Deflate;
  EXPECT_EQ(OptionText(ImageType::Jpeg, o), "quality=40\nsubsampling=420");
  EXPECT_EQ(OptionText(ImageType::WebP, o), "lossless=yes\nquality=90");
  EXPECT_EQ(OptionText(ImageType::Png, o), "compression=best");
  EXPECT_EQ(OptionText(ImageType::Tiff, o), "compression=deflate");
  EXPECT_FALSE(HasOptions(ImageType::Bmp));
  EXPECT_TRUE(HasOptions(ImageType::WebP));
}

TEST(ExportPlan, CommandLineChoices) {
  struct Row {
    ImageType type;
    OptionChoices choices;
    bool ok;
    const char* text;  // the options text when ok
  };
  const Row rows[] = {
      {ImageType::Jpeg, {75, false, {}}, true, "quality=75\nsubsampling=444"},
      {ImageType::Jpeg, {{}, false, "best"}, true, "quality=92\nsubsampling=444"},  // means nothing for JPEG
      {ImageType::WebP, {{}, true, {}}, true, "lossless=yes\nquality=90"},
      {ImageType::WebP, {60, false, {}}, true, "lossless=no\nquality=60"},
      {ImageType::WebP, {60, true, {}}, false, ""},
      {ImageType::Png, {{}, false, "FAST"}, true, "compression=fast"},
      {ImageType::Png, {{}, false, "lzw"}, false, ""},
      {ImageType::Tiff, {{}, false, "lzw"}, true, "compression=lzw"},
      {ImageType::Tiff, {{}, false, "best"}, false, ""},
      {ImageType::Png, {0, false, {}}, false, ""},
      {ImageType::Png, {{}, false, "zip"}, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    ExportOptions o;
    std::string error;
    EXPECT_EQ(ApplyChoices(r.type, r.choices, o, error), r.ok) << error;
    if (r.ok)
      EXPECT_EQ(OptionText(r.type, o), r.text);
    else
      EXPECT_FALSE(error.empty());
  }
}

TEST(LoaderCalls, CancelFlagAndLossReports) {
  const MvLoaderHostCalls* calls = LoaderCalls();
  ClearCancel();
  EXPECT_EQ(calls->IsCancelled(), 0);
  RequestCancel();
  EXPECT_NE(calls->IsCancelled(), 0);
  ClearCancel();
  EXPECT_FALSE(CancelRequested());

  std::vector<std::string> seen;
  SetLossHandler([&](const std::string& t) { seen.push_back(t); });
  calls->ReportLoss("Файл a.png: прозрачность заменена белым");
  SetLossHandler([](const std::string&) { throw 1; });
  calls->ReportLoss("nothing escapes");
  SetLossHandler(nullptr);
  calls->ReportLoss("nobody listens");
  EXPECT_EQ(seen, std::vector<std::string>{"Файл a.png: прозрачность заменена белым"});
}

}  // namespace
