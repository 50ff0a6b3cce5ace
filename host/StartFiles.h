// Files named on the program's command line (`marvolen FILE...`, as a desktop
// entry or "Open with" starts it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QStringList>

namespace mv {

class TMainForm;

/// The file arguments (everything after the program's name that Qt left),
/// made absolute against `base`, the directory the program was started in:
/// the plug-in scan changes the current directory afterwards.
std::vector<std::string> StartFiles(const QStringList& arguments, const std::filesystem::path& base);

/// Opens them in the shown window: a project given alone is opened, images
/// are added as several files of the add command are, from the top-left
/// corner of the visible board.
void OpenStartFiles(TMainForm& form, const std::vector<std::string>& files);

}  // namespace mv
