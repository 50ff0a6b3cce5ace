// The main window over its session: "Отменить" and "Повторить" with their
// keys and status texts, one step per drag on the real board, the question
// on unsaved changes before "Новый", "Открыть..." and closing, and the close
// that survives a plug-in whose Finalize throws. Real plug-in libraries from
// the fixture folder; dialogs and questions answered by ScriptedPrompts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "AppInfo.h"
#include "BoardSurface.h"
#include "HostServices.h"
#include "LayersFrm.h"
#include "MainFrm.h"
#include "PluginManager.h"
#include "SchemeManager.h"
#include "SchemeView.h"
#include "Session.h"
#include "StatusRecorder.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;

namespace {

/// A shown window started in a fresh folder whose "Plugins" holds the given
/// fixtures; the prompts are installed first and the window goes first.
class Window {
 public:
  // Each pair names a fixture and the file name it gets in Plugins, so tests control the load
  // order through the names. Turning off quit-on-last-window-closed keeps the Qt application
  // running when a test closes the window.
  explicit Window(std::initializer_list<std::pair<std::string, std::string>> plugins) {
    std::filesystem::create_directory(dir.path() / "Plugins");
    for (const auto& [fixture, as] : plugins) CopyFixture(fixture, dir.path() / "Plugins", as);
    std::filesystem::current_path(dir.path());
    QGuiApplication::setQuitOnLastWindowClosed(false);
    form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
    form->show();
    form->resize(1000, 500);
    form->DoResize();
  }
  ~Window() { delete form.data(); }

  TSchemeManager& scheme() { return *form->SchemeManager; }
  Session& session() { return form->GetSession(); }
  std::string status() const { return form->InformationLabel->text().toStdString(); }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  /// Adds an image through "Добавить изображение..." and drops it at once.
  void Add(int entry = 1) {
    std::ofstream(path("picture.a")) << "picture";
    prompts.dialogAnswers.push_back({path("picture.a"), entry});
    form->N9->trigger();
    QTest::mouseMove(form->sbScrollBox, QPoint(300, 200));  // the new node follows the pointer
    QTest::mouseRelease(form->sbScrollBox, Qt::LeftButton, {}, QPoint(300, 200));
  }

  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  QPointer<TMainForm> form;
};

// ---- undo and redo ------------------------------------------------------------------

TEST(UndoRedo, TheItemsFollowTheHistoryAndTheKeysUndoAndRedoWithAStatusText) {
  // A fresh window has no history, so both items start disabled. Undo is inserted ahead of the
  // menu's first existing item.
  Window w({{"tl_a", "1.plugin"}});
  EXPECT_FALSE(w.form->mnuUndo->isEnabled());
  EXPECT_FALSE(w.form->mnuRedo->isEnabled());
  EXPECT_EQ(w.form->mnuScheme->actions().indexOf(w.form->mnuUndo), 0) << "before the first existing item";

  w.Add();
  ASSERT_EQ(w.scheme().GetImageCount(), 1);
  EXPECT_TRUE(w.form->mnuUndo->isEnabled());
  EXPECT_FALSE(w.form->mnuRedo->isEnabled());

  // The Ctrl+Z and Ctrl+Y shortcuts of the window's actions only fire while it is the active
  // window.
  QApplication::setActiveWindow(w.form);
  QTest::keyClick(w.form, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w.scheme().GetImageCount(), 0);
  EXPECT_EQ(w.status(), "Отменено: добавление изображения");
  // After an undo the status text is kept for 4000 ms by DelayTimer.
  EXPECT_EQ(w.form->DelayTimer->interval(), 4000);
  EXPECT_TRUE(w.form->DelayTimer->isActive());
  EXPECT_FALSE(w.form->mnuUndo->isEnabled());
  EXPECT_TRUE(w.form->mnuRedo->isEnabled());

  QTest::keyClick(w.form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(w.scheme().GetImageCount(), 1);
  EXPECT_EQ(w.status(), "Повторено: добавление изображения");
  EXPECT_EQ(w.scheme().GetLeft(0), 300 - 80) << "back where it was dropped";
  // Ctrl+Y is a second redo key. After undo then redo nothing is left to redo, so Redo is disabled
  // again.
  QTest::keyClick(w.form, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(w.form, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(w.scheme().GetImageCount(), 1);
  EXPECT_FALSE(w.form->mnuRedo->isEnabled());
}

TEST(UndoRedo, ADragOnTheBoardIsOneStepAndUndoPutsTheNodeBack) {
  Window w({{"tl_a", "1.plugin"}});
  w.Add();
  const int left = w.scheme().GetLeft(0), top = w.scheme().GetTop(0);
  BoardSurface* board = w.form->sbScrollBox;
  // The grip is 40 px inside the node, and hovering there first makes node 0 the hot image a press
  // will take.
  const QPoint grip(left + 40, top + 40);
  QTest::mouseMove(board, grip);
  ASSERT_EQ(w.form->SchemeView->GetHotImage(), 0);
  QTest::mousePress(board, Qt::LeftButton, {}, grip);
  // The five steps move the pointer by (20, 10) each. Every step is sent as a raw event whose held
  // buttons include LeftButton, as in a real drag. The release point +(100, 50) equals the last
  // step, and the whole drag becomes a single "перемещение" entry.
  for (int step = 1; step <= 5; ++step) {
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(20 * step, 10 * step)),
                     board->mapToGlobal(QPointF(grip + QPoint(20 * step, 10 * step))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(board, &move);
  }
  QTest::mouseRelease(board, Qt::LeftButton, {}, grip + QPoint(100, 50));
  ASSERT_EQ(w.scheme().GetLeft(0), left + 100);
  EXPECT_EQ(w.session().History().UndoCount(), 2u) << "the add and one move";
  EXPECT_EQ(w.session().History().UndoCaption(), "перемещение");

  // A click without moving records nothing.
  QTest::mouseClick(board, Qt::LeftButton, {}, grip + QPoint(100, 50));
  EXPECT_EQ(w.session().History().UndoCount(), 2u);

  // Undo restores both coordinates from before the drag.
  w.form->mnuUndo->trigger();
  EXPECT_EQ(w.scheme().GetLeft(0), left);
  EXPECT_EQ(w.scheme().GetTop(0), top);
}

// tl_a is only a loader, so the first Filters item is the invert filter. Clearing CheckBox1 takes
// the node's channel mask from 7 to 6. Undoing it must bring back both the mask and the pixel
// value recorded before the change.
TEST(UndoRedo, AMaskChangedInTheLayersWindowIsAStep) {
  Window w({{"tl_a", "1.plugin"}, {"pixel_invert", "2.plugin"}});
  w.Add();
  w.scheme().SetSelected(0, true);
  w.form->mnuFilters->actions().front()->trigger();
  ASSERT_EQ(w.scheme().GetChainLength(0), 1);
  const MvPixel inverted = w.scheme().GetPixels(0)[0][0];

  // DoFiltersSetup is aimed at node 0 by setting HotImage directly rather than by hovering.
  w.form->SchemeView->HotImage = 0;
  w.form->DoFiltersSetup();
  QPointer<TLayersForm> layers;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<TLayersForm*>(top)) layers = l;
  // The layers window is found among the top-level widgets and deleted by the test itself at the
  // end.
  ASSERT_FALSE(layers.isNull());
  layers->DoActivate();  // what its activation does
  QCheckBox* red = layers->findChild<QCheckBox*>("CheckBox1");
  ASSERT_NE(red, nullptr);
  QTest::mouseClick(red, Qt::LeftButton);
  EXPECT_EQ(w.scheme().GetFilterChannels(0, 0), 6);
  EXPECT_EQ(w.session().History().UndoCaption(), "настройка фильтров");
  w.form->DoUndo();
  EXPECT_EQ(w.scheme().GetFilterChannels(0, 0), 7);
  EXPECT_EQ(w.scheme().GetPixels(0)[0][0], inverted);
  delete layers.data();
}

// ---- the question on unsaved changes ---------------------------------------------------

enum class Command { New, Open, Close };

// name labels the case in the output and in the generated test names. saveFails sends the
// "Сохранить как..." dialog to a folder that does not exist, so the save after "Yes" fails.
struct GuardCase {
  const char* name;
  Command command;
  MessageResult answer;
  bool saveFails;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, AsksFirstAndGoesOnOnlyWhenAllowed) {
  const GuardCase& c = GetParam();
  // Setup: a one-node project, other.mvl, is saved for Open to load, then a new board gets two
  // nodes. With ProjectFileName cleared, a "Yes" must go through the save dialog. Dialog answers
  // are taken in queue order, so the save target is queued before the file Open will choose.
  Window w({{"tl_a", "1.plugin"}});
  // A project to open, and unsaved work on the board.
  w.Add();
  ASSERT_TRUE(w.session().Save(w.path("other.mvl")));
  w.session().New();
  w.Add();
  w.Add();
  ASSERT_TRUE(w.session().Modified());
  w.form->ProjectFileName.clear();
  w.prompts.messages.clear();

  w.prompts.answers.push_back(c.answer);
  const std::string target = c.saveFails ? w.path("missing/saved.mvl") : w.path("saved.mvl");
  if (c.answer == MessageResult::Yes) w.prompts.dialogAnswers.push_back({target, 1});  // "Сохранить как..."
  if (c.command == Command::Open) w.prompts.dialogAnswers.push_back({w.path("other.mvl"), 1});

  bool closed = false;
  switch (c.command) {
    case Command::New: w.form->N3->trigger(); break;
    case Command::Open: w.form->N2->trigger(); break;
    // close() reports whether the window accepted the close.
    case Command::Close: closed = w.form->close(); break;
  }

  ASSERT_GE(w.prompts.messages.size(), 1u);
  const auto& asked = w.prompts.messages[0];
  EXPECT_EQ(asked.text, "Сохранить изменения в проекте?");
  EXPECT_EQ(asked.icon, MessageIcon::Question);
  EXPECT_EQ(asked.buttons, MessageButtons::YesNoCancel);

  // The outcomes: No goes on without saving, Cancel stops, Yes goes on only if the save succeeds.
  // For example, NewYesSaveFails shows a second message, keeps both nodes and stays modified.
  const bool saved = c.answer == MessageResult::Yes && !c.saveFails;
  const bool goesOn = c.answer == MessageResult::No || saved;
  EXPECT_EQ(std::filesystem::exists(w.path("saved.mvl")), saved);
  if (saved) {
    TSchemeManager check;
    ASSERT_TRUE(check.LoadFromFile(w.path("saved.mvl")));
    EXPECT_EQ(check.GetImageCount(), 2) << "the work was saved before it was dropped";
  }
  if (c.saveFails) {
    ASSERT_EQ(w.prompts.messages.size(), 2u);
    EXPECT_EQ(w.prompts.messages[1].text, "Не удалось сохранить проект!");
  }
  switch (c.command) {
    case Command::New:
      EXPECT_EQ(w.scheme().GetImageCount(), goesOn ? 0 : 2);
      break;
    case Command::Open:
      EXPECT_EQ(w.scheme().GetImageCount(), goesOn ? 1 : 2);
      EXPECT_EQ(w.form->ProjectFileName, goesOn ? w.path("other.mvl") : std::string());
      break;
    case Command::Close:
      EXPECT_EQ(closed, goesOn);
      EXPECT_EQ(w.session().Closed(), goesOn) << "the plug-ins go only with the window";
      EXPECT_EQ(w.scheme().GetImageCount(), goesOn ? 0 : 2);
      break;
  }
  if (!goesOn) {
    EXPECT_TRUE(w.session().Modified()) << "nothing was lost and nothing pretends to be saved";
  }
}

// The twelve cases cover each of the three commands with Yes, No, Cancel and a Yes whose save
// fails; each test name suffix comes from GuardCase::name.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, Guard,
    ::testing::Values(GuardCase{"NewYes", Command::New, MessageResult::Yes, false},
                      GuardCase{"NewNo", Command::New, MessageResult::No, false},
                      GuardCase{"NewCancel", Command::New, MessageResult::Cancel, false},
                      GuardCase{"NewYesSaveFails", Command::New, MessageResult::Yes, true},
                      GuardCase{"OpenYes", Command::Open, MessageResult::Yes, false},
                      GuardCase{"OpenNo", Command::Open, MessageResult::No, false},
                      GuardCase{"OpenCancel", Command::Open, MessageResult::Cancel, false},
                      GuardCase{"OpenYesSaveFails", Command::Open, MessageResult::Yes, true},
                      GuardCase{"CloseYes", Command::Close, MessageResult::Yes, false},
                      GuardCase{"CloseNo", Command::Close, MessageResult::No, false},
                      GuardCase{"CloseCancel", Command::Close, MessageResult::Cancel, false},
                      GuardCase{"CloseYesSaveFails", Command::Close, MessageResult::Yes, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding after the save and then undoing returns the board to its saved state, so "Новый" asks
// nothing. The close that follows finds an unmodified empty board and asks nothing either.
TEST(Guard, NothingIsAskedWhenTheBoardIsAsSavedAndUndoBackCountsAsSaved) {
  Window w({{"tl_a", "1.plugin"}});
  w.Add();
  w.prompts.dialogAnswers.push_back({w.path("p.mvl"), 1});
  w.form->N4->trigger();
  w.Add();
  w.form->DoUndo();
  w.prompts.messages.clear();
  w.form->N3->trigger();
  EXPECT_TRUE(w.prompts.messages.empty());
  EXPECT_EQ(w.scheme().GetImageCount(), 0);
  EXPECT_TRUE(w.form->close());
  EXPECT_TRUE(w.prompts.messages.empty()) << "after \"Новый\" the empty board is not worth a question";
}

// ---- closing ----------------------------------------------------------------------

TEST(Shutdown, AWindowClosesWhenAPluginsFinalizeThrowsAndEveryPluginGoesOnce) {
  // The recorder is installed only after the plug-ins are loaded, so it sees only the close. Each
  // plug-in is finalised and then deleted in file order, and the throwing Finalize of 1.plugin
  // does not stop 2.plugin.
  StatusRecorder recorder;
  Window w({{"filter_finalize_throws", "1.plugin"}, {"filter_b", "2.plugin"}});
  ASSERT_EQ(w.form->PluginManager->GetFilterCount(), 2);
  Host().Window = &recorder;
  EXPECT_TRUE(w.form->close());
  EXPECT_THAT(recorder.events,
              ElementsAre("finalize:F_Throws", "delete:F_Throws", "finalize:F_Beta", "delete:F_Beta"));
  EXPECT_EQ(w.form->PluginManager->GetFilterCount(), 0);
  // Flushing the posted deferred deletes frees the closed window, and the QPointer turns null, so
  // Window's destructor deletes nothing.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.form.isNull()) << "the closed window frees itself";
  // Host().Window is cleared while the recorder still exists. The count of four confirms no
  // plug-in was finalised or deleted a second time.
  Host().Window = nullptr;
  EXPECT_EQ(recorder.events.size(), 4u) << "nothing is finalised twice";
}

}  // namespace
