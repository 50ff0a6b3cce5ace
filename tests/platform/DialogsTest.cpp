// The Qt side of the UI seam as a desktop user meets it: where file dialogs
// open during a run, Qt's own texts in Russian, and the desktop's answer when
// it cannot open a file. Real QFileDialogs, a stand-in xdg-open on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "Prompts.h"
#include "QtPrompts.h"
#include "TestSupport.h"

using namespace mv;
using mv::test::TempDir;

namespace {

namespace fs = std::filesystem;

/// Sets an environment variable for one scope.
class EnvGuard {
 public:
  // Saves the old value if there is one; the destructor puts it back, or unsets the variable if it
  // was not set before. The name is kept as a pointer, so it must outlive the guard; the string
  // literals used here do.
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// ---- where a dialog starts --------------------------------------------------------

struct StartCase {
  const char* name;
  std::string folder, fileName, last;  // request folder, proposed name, last folder ("" none)
  bool pictures;                       // whether the pictures folder exists
  std::string wantFolder, wantName;
};

class StartOfDialogTest : public ::testing::TestWithParam<StartCase> {};

// Relative paths are made absolute inside the temporary folder, and an empty one stays empty,
// meaning none. A file name with a slash is made absolute, while a bare name is passed as it is.
TEST_P(StartOfDialogTest, PicksTheFolderAndKeepsANameOnlyWhereItLies) {
  TempDir t;
  for (const char* d : {"home", "project", "last"}) fs::create_directory(t / d);
  if (GetParam().pictures) fs::create_directory(t / "home/Pictures");
  auto at = [&](const std::string& rel) { return rel.empty() ? rel : (t.path() / rel).string(); };
  const StartCase& c = GetParam();
  FileDialogRequest r;
  r.folder = at(c.folder);
  r.fileName = c.fileName.find('/') == std::string::npos ? c.fileName : at(c.fileName);
  // The arguments after the request are the last folder, the pictures folder and the home folder,
  // in that order.
  const DialogStart s = StartOfDialog(r, at(c.last), at("home/Pictures"), at("home"));
  EXPECT_EQ(s.folder, at(c.wantFolder));
  EXPECT_EQ(s.name, c.wantName);
}

// Worked order of choice: the request's folder if it exists, else the last folder, else Pictures,
// else home. A proposed name is kept when it is bare or lies in the chosen folder. In
// NameLeftFromElsewhereDropped, project/old.png does not lie in last, so the name is dropped.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, StartOfDialogTest,
    ::testing::Values(
        StartCase{"FirstOfARunInPictures", "", "", "", true, "home/Pictures", ""},
        StartCase{"FirstOfARunAtHomeWithoutPictures", "", "", "", false, "home", ""},
        StartCase{"LaterWhereTheUserLastWas", "", "", "last", true, "last", ""},
        StartCase{"ProjectDialogInTheProjectsFolder", "project", "project/board.mvl", "last", true, "project",
                  "board.mvl"},
        StartCase{"BareNameKept", "", "photo.png", "last", true, "last", "photo.png"},
        StartCase{"NameLeftFromElsewhereDropped", "", "project/old.png", "last", true, "last", ""},
        StartCase{"VanishedProjectFolderFallsBack", "gone", "gone/board.mvl", "last", true, "last", ""},
        StartCase{"VanishedLastFolderFallsBack", "", "", "gone", true, "home/Pictures", ""}),
    [](const auto& info) { return std::string(info.param.name); });

/// Runs `act` on the file dialog once it is up.
void WhenDialogShows(std::function<void(QFileDialog*)> act) {
  // A zero timer fires once the dialog's modal loop has started, so the dialog is the active modal
  // widget by then.
  QTimer::singleShot(0, [act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    act(dialog);
  });
}

// A whole run: the first dialog in Pictures, never in the current directory
// (the plug-in folder); the next where the user chose a file; a project
// dialog in the project's folder; nothing kept by a new QtPrompts.
TEST(Dialogs, OpenWhereTheUserWasDuringTheRun) {
  TempDir t;
  fs::create_directories(t / "home/Pictures");
  fs::create_directories(t / "photos");
  fs::create_directories(t / "projects");
  std::ofstream(t / "photos/a.png") << "x";
  // HOME and XDG_CONFIG_HOME point into the temporary tree, so the home and Pictures folders found
  // are the ones made above.
  EnvGuard home("HOME", (t / "home").string());
  EnvGuard config("XDG_CONFIG_HOME", (t / "home/.config").string());
  mv::test::CurrentDirGuard cwd;
  // The working directory is the projects folder, so a first dialog that opened in the current
  // directory would be caught.
  fs::current_path(t / "projects");

  QtPrompts prompts;
  std::string seen;
  FileDialogRequest add;
  add.title = "Добавить изображение...";
  WhenDialogShows([&](QFileDialog* d) {
    seen = d->directory().absolutePath().toStdString();
    d->selectFile(QString::fromStdString((t / "photos/a.png").string()));
    QMetaObject::invokeMethod(d, "accept");
  });
  ASSERT_TRUE(prompts.OpenFileDialog(add));
  EXPECT_EQ(seen, (t / "home/Pictures").string());
  EXPECT_EQ(add.fileName, (t / "photos/a.png").string());
  // After a file is accepted, the last folder becomes the folder holding that file.
  EXPECT_EQ(prompts.LastFolder(), (t / "photos").string());

  FileDialogRequest save;  // the export dialog: another request, same run
  WhenDialogShows([&](QFileDialog* d) {
    seen = d->directory().absolutePath().toStdString();
    d->reject();
  });
  EXPECT_FALSE(prompts.SaveFileDialog(save));
  // The save dialog, a different request, opens where the previous dialog's file was chosen.
  EXPECT_EQ(seen, (t / "photos").string());

  FileDialogRequest project;
  project.folder = (t / "projects").string();
  project.fileName = (t / "projects/board.mvl").string();
  WhenDialogShows([&](QFileDialog* d) {
    seen = d->directory().absolutePath().toStdString();
    d->reject();
  });
  EXPECT_FALSE(prompts.SaveFileDialog(project));
  EXPECT_EQ(seen, (t / "projects").string());
  EXPECT_EQ(prompts.LastFolder(), (t / "photos").string()) << "a cancelled dialog moves nothing";

  QtPrompts nextRun;
  // The last folder lives in one QtPrompts object only, so a new object starts with none.
  EXPECT_EQ(nextRun.LastFolder(), "");
}

// ---- the desktop's answer ------------------------------------------------------------

struct DesktopCase {
  const char* name;
  int exitCode;
  bool opened;
};

class DesktopTest : public ::testing::TestWithParam<DesktopCase> {};

// Writes an executable xdg-open that records its first argument in a file and exits with the
// case's code. It is put first on PATH, and the test expects exit 0 to mean opened and any other
// code to mean not opened.
TEST_P(DesktopTest, TheHandlersExitStatusIsTheAnswer) {
  TempDir bin;
  const fs::path record = bin / "opened";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\nexit "
                                  << GetParam().exitCode << "\n";
  // owner_all includes the owner's execute bit, which the shell script needs to run.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  EnvGuard path("PATH", (bin.path()).string() + ":" + std::getenv("PATH"));
  QtPrompts prompts;
  EXPECT_EQ(prompts.OpenWithDesktop("/some/where/Marvolen.html"), GetParam().opened);
  std::ifstream in(record);
  std::string arg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arg, "/some/where/Marvolen.html");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DesktopTest,
                         ::testing::Values(DesktopCase{"Opened", 0, true}, DesktopCase{"NoHandler", 3, false},
                                           DesktopCase{"HandlerFailed", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Qt's own texts ------------------------------------------------------------------

TEST(Dialogs, QtsOwnTextsAreRussian) {
  // The test requires Qt's Russian translations to be installed; without them it stops here.
  ASSERT_TRUE(InstallQtTranslations()) << "Qt's Russian translations (qt6-translations-l10n) are missing";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Отмена");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text().toStdString(), "Сохранить");
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Сохранить как");
  // A different string from translate shows that the QFileDialog texts have a Russian translator
  // installed, beyond the button box's texts.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
            QString("%1 already exists.\nDo you want to replace it?"));
}

}  // namespace
