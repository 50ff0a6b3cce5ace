// Recovery copies through the real main window: an edit writes the copy, a
// board back at its saved state and a clean end remove it, and the next start
// offers a copy left behind by a program that is gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QMenu>
#include <QPointer>

#include "AppInfo.h"
#include "MainFrm.h"
#include "RecoveryCopy.h"
#include "SchemeManager.h"
#include "Session.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
namespace fs = std::filesystem;

namespace {

const std::string kQuestion = "Восстановить несохранённую схему?";

/// A window over a fresh Plugins folder holding the inverting test filter.
struct Window {
  explicit Window(ScriptedPrompts& prompts, const fs::path& dir) : prompts(prompts) {
    fs::create_directories(dir / "Plugins");
    if (!fs::exists(dir / "Plugins" / "a.plugin")) CopyFixture("pixel_invert", dir / "Plugins", "a.plugin");
    form = new TMainForm(nullptr, (dir / "Plugins").string());
  }
  ~Window() { delete form.data(); }
  TSchemeManager& scheme() { return *form->SchemeManager; }
  ScriptedPrompts& prompts;
  QPointer<TMainForm> form;
};

std::string OwnCopy() { return StateFolder() + "/recovery-" + std::to_string(::getpid()) + ".mvl"; }

/// Waits (up to `seconds`) until `path` exists or not, as asked.
bool WaitFor(const std::string& path, bool exists, int seconds = 20) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (fs::exists(path) == exists) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

/// One node, selected, run through the invert filter from the menu: an edit.
void MakeAnEdit(Window& w) {
  std::vector<MvPixel> block(6, 0x00102030);
  std::vector<MvPixel*> columns{block.data(), block.data() + 2, block.data() + 4};
  w.scheme().AddImageAt(columns.data(), 3, 2, 40, 50);
  w.scheme().SetSelected(0, true);
  w.form->mnuFilters->actions().at(0)->trigger();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Questions(const ScriptedPrompts& p) {
  int n = 0;
  for (const auto& m : p.messages) n += m.text == kQuestion;
  return n;
}

TEST(Recovery, AnEditWritesTheCopyAndTheSavedStateRemovesIt) {
  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  Window w(prompts, dir.path());
  ASSERT_FALSE(StateFolder().empty());
  EXPECT_FALSE(fs::exists(OwnCopy()));

  MakeAnEdit(w);
  ASSERT_TRUE(WaitFor(OwnCopy(), true)) << "the first change is copied at once";
  // The copy is the project of the board as it was at the edit.
  const std::string reference = (dir / "reference.mvl").string();
  ASSERT_TRUE(w.scheme().SaveToFile(reference));
  EXPECT_EQ(ReadAll(OwnCopy()), ReadAll(reference));

  // Undoing back to the saved (empty) board: nothing left to recover.
  w.form->mnuUndo->trigger();
  EXPECT_FALSE(w.form->GetSession().Modified());
  EXPECT_FALSE(fs::exists(OwnCopy()));

  // Redone, then saved: the project file is the user's copy now.
  w.form->mnuRedo->trigger();
  ASSERT_TRUE(WaitFor(OwnCopy(), true));
  prompts.dialogAnswers.push_back({(dir / "board.mvl").string()});
  w.form->N4Click();
  EXPECT_FALSE(w.form->GetSession().Modified());
  EXPECT_FALSE(fs::exists(OwnCopy()));
}

TEST(Recovery, ACopyLeftByAProgramThatIsGoneIsOfferedAtStart) {
  TempDir dir;
  CurrentDirGuard guard;
  const std::string orphan = StateFolder() + "/recovery-" + std::to_string(DeadPid()) + ".mvl";
  {
    ScriptedPrompts prompts;
    Window w(prompts, dir.path());
    MakeAnEdit(w);
    ASSERT_TRUE(WaitFor(OwnCopy(), true));
    // As if this program had been killed here: its copy stays under a
    // process number that no longer runs.
    fs::copy_file(OwnCopy(), orphan);
  }
  EXPECT_FALSE(fs::exists(OwnCopy())) << "an orderly end removes the program's own copy";

  struct Row {
    MessageResult answer;
    int nodes;
  };
  for (Row row : {Row{MessageResult::No, 0}, Row{MessageResult::Yes, 1}}) {
    if (row.answer == MessageResult::No) fs::copy_file(orphan, orphan + ".keep");
    ScriptedPrompts prompts;
    prompts.answers.push_back(row.answer);
    Window w(prompts, dir.path());
    w.form->FormShow();
    EXPECT_EQ(Questions(prompts), 1);
    EXPECT_FALSE(fs::exists(orphan)) << "answered, the copy is not offered again";
    ASSERT_EQ(w.scheme().GetImageCount(), row.nodes);
    if (row.nodes == 1) {
      EXPECT_EQ(w.scheme().GetFilterIdentifier(0, 0), "T_Invert");
      EXPECT_EQ(w.scheme().GetPixels(0)[2][1], 0x00EFDFCFu);
      EXPECT_TRUE(w.form->ProjectFileName.empty());
      EXPECT_TRUE(w.form->GetSession().FileName().empty());
      EXPECT_TRUE(w.form->GetSession().Modified()) << "a recovered board is not saved anywhere yet";
      EXPECT_TRUE(WaitFor(OwnCopy(), true)) << "and is itself kept safe at once";
    } else {
      fs::rename(orphan + ".keep", orphan);
    }
  }
  // Nothing left to offer.
  ScriptedPrompts prompts;
  Window w(prompts, dir.path());
  w.form->FormShow();
  EXPECT_EQ(Questions(prompts), 0);
}

TEST(Recovery, TheBoardOfAKilledProgramIsOfferedAndRestored) {
  TempDir dir;
  CurrentDirGuard guard;
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(QColor(10, 20, 30));
  ASSERT_TRUE(image.save(QString::fromStdString((dir / "photo.png").string())));

  // The real program, given the image at start (a change of the board), in
  // this test's state folder; killed once its copy is there.
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_STATE_HOME", QString::fromStdString(fs::path(StateFolder()).parent_path().string()));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  program.start(QString::fromStdString((BinDir() / "marvolen").string()), {"photo.png"});
  ASSERT_TRUE(program.waitForStarted(20000));
  const std::string copy = StateFolder() + "/recovery-" + std::to_string(program.processId()) + ".mvl";
  const bool written = WaitFor(copy, true, 90);
  // A complete copy: the writer replaces the file only once it is whole.
  program.kill();
  program.waitForFinished(20000);
  ASSERT_TRUE(written) << program.readAllStandardError().toStdString();

  ScriptedPrompts prompts;
  prompts.answers.push_back(MessageResult::Yes);
  Window w(prompts, dir.path());
  w.form->FormShow();
  EXPECT_EQ(Questions(prompts), 1);
  ASSERT_EQ(w.scheme().GetImageCount(), 1);
  EXPECT_EQ(w.scheme().GetWidth(0), 8);
  EXPECT_EQ(w.scheme().GetHeight(0), 6);
  EXPECT_EQ(w.scheme().GetPixels(0)[7][5], 0x001E140Au);
  EXPECT_TRUE(w.form->GetSession().FileName().empty());
  EXPECT_TRUE(w.form->GetSession().Modified());
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
