/*
 * Turns the command-line arguments into absolute, normalized paths and opens them in the main
 * window at a point derived from the visible board's top-left corner.
 */
#include "StartFiles.h"

#include "MainFrm.h"
#include "Placement.h"

namespace mv {

std::vector<std::string> StartFiles(const QStringList& arguments, const std::filesystem::path& base) {
  std::vector<std::string> files;
  // Index 0 is the program's own name, so the scan starts at 1. Empty arguments are skipped.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const std::filesystem::path file(arguments[i].toStdString());
    if (file.empty()) continue;
    files.push_back((file.is_absolute() ? file : base / file).lexically_normal().string());
  }
  return files;
}

void OpenStartFiles(TMainForm& form, const std::vector<std::string>& files) {
  const TSchemeView& view = *form.SchemeView;
  // The first node's frame a gap inside the board's top-left corner.
  const int x = view.ViewRect.Left + kPlacementGap + view.SampleWidth / 2;
  const int y = view.ViewRect.Top + kPlacementGap + view.SampleHeight / 2;
  form.OpenFiles(files, x, y);
}

}  // namespace mv
