// Files named on the command line: a project given alone is opened, images
// are added in a row, a missing file gets the usual message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>

#include "MainFrm.h"
#include "Placement.h"
#include "SchemeManager.h"
#include "StartFiles.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;

namespace {

// Each test gets a fresh folder whose Plugins holds two loader fixtures, installed as a.plugin and
// c.plugin, and a shown window that is sized and laid out. The members are built in declaration
// order before the constructor body runs, so the folder and the prompts exist before the window
// does. The destructor body deletes the window before those members are destroyed.
class StartFilesTest : public ::testing::Test {
 protected:
  StartFilesTest() {
    std::filesystem::create_directory(dir.path() / "Plugins");
    CopyFixture("tl_a", dir.path() / "Plugins", "a.plugin");
    CopyFixture("tl_c", dir.path() / "Plugins", "c.plugin");
    std::filesystem::current_path(dir.path());
    form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
    form->resize(900, 600);
    form->show();
    form->DoResize();
    prompts.messages.clear();  // the start's warning about missing filters
  }
  ~StartFilesTest() override { delete form.data(); }
  // Writes a one-byte file and returns its absolute path. The file holds no real picture, yet the
  // later tests expect the fixture loaders to add a node for it.
  std::string File(const std::string& name) {
    std::ofstream(dir.path() / name) << "x";
    return (dir.path() / name).string();
  }
  TSchemeManager& scheme() { return *form->SchemeManager; }

  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  QPointer<TMainForm> form;
};

// The first name is dropped as the program's own. Relative names are joined to the start folder
// and normalised, so "sub/../c.jpg" becomes "/home/u/c.jpg". Absolute names stay as given, and a
// lone program name gives an empty list.
TEST(StartFiles, NamesAreTakenAfterTheProgramAndMadeAbsoluteAgainstTheStartFolder) {
  EXPECT_THAT(StartFiles({"marvolen", "a.png", "/tmp/b.mvl", "sub/../c.jpg"}, "/home/u"),
              ElementsAre("/home/u/a.png", "/tmp/b.mvl", "/home/u/c.jpg"));
  EXPECT_TRUE(StartFiles({"marvolen"}, "/home/u").empty());
}

// The project is written by a separate scheme manager with its node at (40, 50). A left of 40
// after opening shows the project's own positions are kept rather than the placement row.
TEST_F(StartFilesTest, AProjectGivenAloneIsOpened) {
  const std::string project = (dir.path() / "board.mvl").string();
  {
    TSchemeManager other;
    std::vector<MvPixel> block(4, 0x123456u);
    MvPixel* columns[2] = {block.data(), block.data() + 2};
    other.AddImageAt(columns, 2, 2, 40, 50);
    ASSERT_TRUE(other.SaveToFile(project));
  }
  OpenStartFiles(*form, {project});
  ASSERT_EQ(scheme().GetImageCount(), 1);
  EXPECT_EQ(scheme().GetLeft(0), 40);
  EXPECT_EQ(form->ProjectFileName, project);
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(StartFilesTest, SeveralImagesAreAddedInARowFromTheBoardsCorner) {
  OpenStartFiles(*form, {File("1.a"), File("2.c"), File("3.a")});
  ASSERT_EQ(scheme().GetImageCount(), 3);
  // Node i sits at gap + i * (SampleWidth + gap), so the third node's left is gap + 2 *
  // SampleWidth + 2 * gap, and every node's top is the gap.
  const int step = form->SchemeView->SampleWidth + kPlacementGap;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scheme().GetLeft(i), kPlacementGap + i * step) << i;
    EXPECT_EQ(scheme().GetTop(i), kPlacementGap) << i;
  }
  EXPECT_EQ(scheme().GetPixels(1)[0][0], 0xFF0000u) << "each file through the loader its mask names";
  // No node is left following the pointer once the row is placed.
  EXPECT_FALSE(form->SchemeView->Placing);
}

TEST_F(StartFilesTest, MissingFilesGetTheUsualMessagesAndLeaveNothing) {
  OpenStartFiles(*form, {(dir.path() / "gone.mvl").string()});
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, "При загрузке проекта произошла ошибка!");
  EXPECT_TRUE(form->ProjectFileName.empty());

  // The missing image is skipped without taking a slot, so here.a lands at the first place, left =
  // gap, rather than one step further.
  OpenStartFiles(*form, {(dir.path() / "gone.a").string(), File("here.a")});
  ASSERT_EQ(scheme().GetImageCount(), 1);
  EXPECT_EQ(scheme().GetLeft(0), kPlacementGap) << "the file that loaded takes the first place";
  // A lone missing image changes nothing on the board; its reason goes to the status label.
  OpenStartFiles(*form, {(dir.path() / "gone.a").string()});
  EXPECT_EQ(scheme().GetImageCount(), 1);
  EXPECT_EQ(form->InformationLabel->text().toStdString(), "Файл не найден");
}

}  // namespace
