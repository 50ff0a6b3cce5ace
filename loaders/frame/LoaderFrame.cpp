#include "LoaderFrame.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "MvText.h"

namespace mv::loaders {
namespace {

// The host's table, kept for the life of the library.
MvServices* g_services = nullptr;
// The library's one loader description (MakeLoader's).
const LoaderInfo* g_info = nullptr;
// The host's calls of the optional extension (null: none), and the options
// for the next SaveImage.
const MvLoaderHostCalls* g_host = nullptr;
std::string g_options;

bool CancelAsked() { return g_host && g_host->IsCancelled && g_host->IsCancelled() != 0; }

// The progress bar through entries 43-46, moved only when the shown percentage
// changes: every call lets the host process its pending messages, which is
// how it repaints and reads the Escape key, but a hundred calls are plenty.
class ProgressBar {
 public:
  ~ProgressBar() {
    if (shown_ && g_services->ShowProgress) g_services->ShowProgress(false);
  }
  /// true when the host was called (and so may have run other code).
  bool Move(int done, int total) {
    if (total <= 0 || !g_services->SetProgressPosition) return false;
    const int percent = static_cast<int>(std::int64_t(done) * 100 / total);
    if (shown_ && total == total_ && percent == percent_) return false;
    if (!shown_) {
      shown_ = true;
      if (g_services->ShowProgress) g_services->ShowProgress(true);
      if (g_services->SetProgressMin) g_services->SetProgressMin(0);
    }
    if (total != total_ && g_services->SetProgressMax) g_services->SetProgressMax(total);
    total_ = total;
    percent_ = percent;
    g_services->SetProgressPosition(done);
    return true;
  }

 private:
  bool shown_ = false;
  int total_ = -1;
  int percent_ = -1;
};

// Watches an export of node `image`: progress to the host, the cancel flag,
// and the node's columns fetched again whenever the host ran other code.
class HostMonitor final : public WriteMonitor {
 public:
  HostMonitor(int image, int width, int height, PixelColumns columns)
      : image_(image), width_(width), height_(height), columns_(columns) {}

  PixelColumns Progress(int done, int total) override {
    if (bar_.Move(done, total)) {
      // A command handled meanwhile may have changed or removed the node.
      if (g_services->GetImageWidth(image_) != width_ || g_services->GetImageHeight(image_) != height_)
        return nullptr;
      columns_ = g_services->GetImagePixels(image_);
    }
    if (CancelAsked()) return nullptr;
    return columns_;
  }

  bool Cancelled() override { return CancelAsked(); }

 private:
  int image_, width_, height_;
  PixelColumns columns_;
  ProgressBar bar_;
};

bool HasImageEntries(const MvServices* s) {
  return s && s->GetImagePixels && s->GetImageWidth && s->GetImageHeight && s->SetImage;
}

// The node the host appended: sized through SetImage, then filled through
// its live columns, so the pixels are written once.
class NodeTarget final : public PixelTarget {
 public:
  explicit NodeTarget(int image) : image_(image) {}

  PixelColumns Prepare(int width, int height) override {
    prepared_ = true;
    g_services->SetImage(image_, nullptr, width, height);
    if (g_services->GetImageWidth(image_) != width || g_services->GetImageHeight(image_) != height) return nullptr;
    PixelColumns columns = g_services->GetImagePixels(image_);
    if (!columns) return nullptr;
    for (int x = 0; x < width; ++x)
      if (!columns[x]) return nullptr;
    return columns;
  }

  bool Progress(int done, int total) override {
    bar_.Move(done, total);
    return !CancelAsked();
  }

  /// After a failure: back to the empty node the host handed over.
  void Reset() {
    if (prepared_) g_services->SetImage(image_, nullptr, 0, 0);
  }

 private:
  int image_;
  bool prepared_ = false;
  ProgressBar bar_;
};

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells the user what the file lost: through the extension when the host
// offers it, else in the status line.
void ReportLoss(const std::string& path, const NodeTarget& target, bool damaged) {
  if (!target.reducedDepth && !target.flattenedAlpha && !damaged) return;
  const std::string text = LossText(path, target.reducedDepth, target.flattenedAlpha, damaged);
  if (g_host && g_host->ReportLoss)
    g_host->ReportLoss(text.c_str());
  else if (g_services->ShowStatus)
    g_services->ShowStatus(Utf8ToCp1251(text), kStatusDelayMs);
}

class TImageLoader final : public MvLoader {
 public:
  explicit TImageLoader(const LoaderInfo& info) : info_(info) {}

  std::string GetAuthor() override { return Utf8ToCp1251("Разработчики Marvolen"); }
  std::string GetCompany() override { return "Ruvelta"; }
  std::string GetRights() override { return Utf8ToCp1251("© Ruvelta, 2024"); }
  std::string GetWebAddress() override { return "https://ruvelta.example/marvolen"; }
  std::string GetEmail() override { return "marvolen@ruvelta.example"; }
  std::string GetIdentifier() override { return info_.identifier; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }

  bool CanLoad() override { return info_.canLoad; }
  bool CanSave() override { return info_.canSave; }
  std::string GetName() override { return Utf8ToCp1251(info_.name); }
  std::string GetFileMask() override { return info_.mask; }

  bool CanLoadFile(std::string fileName) override {
    try {
      return info_.reads != 0 && CanReadImage(fileName, info_.reads);
    } catch (...) {
      return false;
    }
  }

  bool LoadImage(int* image, std::string fileName) override {
    if (!image || info_.reads == 0 || !HasImageEntries(g_services)) return false;
    const int index = *image;
    NodeTarget target(index);
    try {
      const ReadResult result = ReadImage(fileName, info_.reads, target);
      if (result == ReadResult::Failed) {
        target.Reset();
        return false;
      }
      ReportLoss(fileName, target, result == ReadResult::Damaged);
      return true;
    } catch (...) {
      target.Reset();
      return false;
    }
  }

  bool SaveImage(int* image, std::string fileName) override {
    // The options hold for this one export.
    std::string optionText;
    optionText.swap(g_options);
    if (!image || !info_.canSave || !HasImageEntries(g_services)) return false;
    try {
      WriteOptions options;
      ParseWriteOptions(optionText, info_.writes, options);
      const int index = *image;
      const PixelColumns columns = g_services->GetImagePixels(index);
      const int width = g_services->GetImageWidth(index), height = g_services->GetImageHeight(index);
      HostMonitor monitor(index, width, height, columns);
      return WriteImage(fileName, info_.writes, columns, width, height, options, &monitor);
    } catch (...) {
      return false;
    }
  }

 private:
  const LoaderInfo& info_;
};

}  // namespace

MvPlugin* MakeLoader(MvServices* services, const LoaderInfo& info) {
  g_services = services;
  g_info = &info;
  return new (std::nothrow) TImageLoader(info);
}

bool SetOptions(const char* options, const MvLoaderHostCalls* host) {
  try {
    g_host = host;
    g_options = options ? options : "";
    if (!g_info || !g_info->canSave) return true;
    WriteOptions parsed;
    if (ParseWriteOptions(g_options, g_info->writes, parsed)) return true;
    g_options.clear();
    return false;
  } catch (...) {
    g_options.clear();
    return false;
  }
}

std::string LossText(const std::string& path, bool reducedDepth, bool flattenedAlpha, bool damaged) {
  std::string what;
  for (auto [on, text] : {std::pair{reducedDepth, kReducedDepthText}, std::pair{flattenedAlpha, kFlattenedAlphaText},
                          std::pair{damaged, kDamagedFileText}})
    if (on) what += (what.empty() ? "" : ", ") + std::string(text);
  return "Файл " + BaseName(path) + ": " + what;
}

}  // namespace mv::loaders
