// The board's gestures on the real main window, with real events: QTest's
// presses, moves and releases go through the window system into Qt's own
// delivery (QTEST_QPA_MOUSE_HANDLING), so an open popup menu takes what a
// real popup takes, and the popup menu used is the window's own.
#define QTEST_QPA_MOUSE_HANDLING
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "AppInfo.h"
#include "BoardSurface.h"
#include "MainFrm.h"
#include "Placement.h"
#include "SchemeManager.h"
#include "SchemeView.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;

namespace {

/// The main window started in a fresh folder with the given fixtures as its
/// plug-ins, shown and exposed, with its board made 900 x 500.
class Board : public ::testing::Test {
 protected:
  void Start(std::initializer_list<std::pair<std::string, std::string>> plugins) {
    std::filesystem::create_directory(dir.path() / "Plugins");
    for (const auto& [fixture, as] : plugins) CopyFixture(fixture, dir.path() / "Plugins", as);
    std::filesystem::current_path(dir.path());
    form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
    form->resize(900, 600);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.data()));
    board = form->sbScrollBox;
    form->DoResize();
  }
  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    delete form.data();
  }

  TSchemeManager& scheme() { return *form->SchemeManager; }
  std::string status() const { return form->InformationLabel->text().toStdString(); }
  /// Clicks `item` of an open menu with the mouse.
  void Choose(QMenu* menu, QAction* item) {
    ASSERT_TRUE(menu && menu->isVisible());
    const QPoint p = menu->actionGeometry(item).center();
    QTest::mouseMove(menu, p);
    QTest::mouseClick(menu, Qt::LeftButton, {}, p);
  }
  /// Drops local files on the board at client point p.
  void Drop(const std::vector<std::string>& files, QPoint p) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
    data.setUrls(urls);
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::NoButton, {});
    QApplication::sendEvent(board, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(p), Qt::CopyAction, &data, Qt::NoButton, {});
    QApplication::sendEvent(board, &drop);
  }
  std::string File(const std::string& name) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << "x";
    return path;
  }
  TSchemeView& view() { return *form->SchemeView; }

  /// A plain 8 x 8 node at (left, top).
  int AddNode(int left, int top, MvPixel colour = 0x00102030u) {
    std::vector<MvPixel> block(64, colour);
    std::vector<MvPixel*> columns(8);
    for (int x = 0; x < 8; ++x) columns[x] = block.data() + x * 8;
    scheme().AddImageAt(columns.data(), 8, 8, left, top);
    form->DoPaint();
    return scheme().GetImageCount() - 1;
  }
  /// The middle of node i's preview, in board coordinates.
  QPoint Centre(int i) {
    return QPoint(scheme().GetLeft(i) + view().SampleWidth / 2, scheme().GetTop(i) + view().SampleHeight / 2);
  }
  /// Moves the pointer to p. Qt drops a move that does not change the
  /// pointer's position (a new window may open under the last one), so the
  /// pointer comes from a pixel away, as a hand's would.
  void MoveTo(QPoint p) {
    QTest::mouseMove(board, p + QPoint(1, 1));
    QTest::mouseMove(board, p);
  }
  /// Moves the pointer there, then clicks (press and release) with `button`.
  void ClickAt(QPoint p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {}) {
    MoveTo(p);
    QTest::mouseClick(board, button, keys, p);
  }
  /// Right press and release on node i: the window's popup opens on the press
  /// and takes the release, as a real popup does. Returns the open popup.
  QMenu* RightClick(int i) {
    const QPoint p = Centre(i);
    MoveTo(p);
    QTest::mousePress(board, Qt::RightButton, {}, p);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QTest::mouseRelease(board, Qt::RightButton, {}, p);
    return popup;
  }
  std::vector<int> Selected() {
    std::vector<int> out;
    for (int i = 0; i < scheme().GetImageCount(); ++i)
      if (scheme().GetSelected(i)) out.push_back(i);
    return out;
  }

  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  QPointer<TMainForm> form;
  BoardSurface* board = nullptr;
};

// ---- the node popup ---------------------------------------------------------------

TEST_F(Board, RightClickEscapeThenAClickOnAnotherNodeSelectsThatNode) {
  Start({});
  const int a = AddNode(20, 20), b = AddNode(300, 20);
  QMenu* popup = RightClick(a);
  ASSERT_EQ(popup, form->ItemPopupMenu);
  ASSERT_TRUE(popup->isVisible()) << "the release went to the popup, which stays open";
  QTest::keyClick(popup, Qt::Key_Escape);
  ASSERT_FALSE(popup->isVisible());

  ClickAt(Centre(b));
  EXPECT_THAT(Selected(), ::testing::ElementsAre(b));
  EXPECT_FALSE(view().ButtonDown);
  EXPECT_FALSE(view().Dragging);
}

TEST_F(Board, ARightClickedNodeIsWhatTheMenusDeleteRemoves) {
  Start({});
  const int a = AddNode(20, 20), b = AddNode(300, 20);
  ClickAt(Centre(a));
  ASSERT_THAT(Selected(), ::testing::ElementsAre(a));

  QMenu* popup = RightClick(b);
  ASSERT_EQ(popup, form->ItemPopupMenu);
  EXPECT_THAT(Selected(), ::testing::ElementsAre(b)) << "the node pointed at is the selection, before the menu acts";
  Choose(popup, form->mnuPopup5);  // "Удалить", answered Yes
  ASSERT_EQ(scheme().GetImageCount(), 1);
  EXPECT_EQ(scheme().GetLeft(0), 20) << "the node that was selected before stays";
  EXPECT_FALSE(view().ButtonDown);

  // The board answers the very next click.
  ClickAt(QPoint(600, 300));
  ClickAt(Centre(0));
  EXPECT_THAT(Selected(), ::testing::ElementsAre(0));
}

TEST_F(Board, ARightClickOnASelectedNodeKeepsTheWholeSelectionForTheMenu) {
  Start({});
  const int a = AddNode(20, 20), b = AddNode(300, 20);
  AddNode(20, 250);
  ClickAt(Centre(a));
  ClickAt(Centre(b), Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_THAT(Selected(), ::testing::ElementsAre(a, b));
  QMenu* popup = RightClick(b);
  EXPECT_THAT(Selected(), ::testing::ElementsAre(a, b));
  Choose(popup, form->mnuPopup5);
  ASSERT_EQ(scheme().GetImageCount(), 1);
  EXPECT_EQ(scheme().GetTop(0), 250);
}

TEST_F(Board, AClickBesideTheOpenMenuClosesItAndTheNextClickSelects) {
  Start({});
  const int a = AddNode(20, 20), b = AddNode(300, 20);
  QMenu* popup = RightClick(a);
  ASSERT_TRUE(popup && popup->isVisible());
  ClickAt(QPoint(700, 400));  // beside the menu: it closes
  ASSERT_FALSE(popup->isVisible());
  ClickAt(Centre(b));
  EXPECT_THAT(Selected(), ::testing::ElementsAre(b));
}

TEST_F(Board, ChainEntriesAreRemovedAndMovedFromTheNodeMenu) {
  Start({{"pixel_invert", "a.plugin"}, {"pixel_apply", "b.plugin"}});
  const int a = AddNode(20, 20);
  scheme().ApplyFilter(a, 0);  // T_Invert
  scheme().ApplyFilter(a, 1);  // T_Apply
  scheme().SetFilterChannels(a, 0, 1);

  QMenu* popup = RightClick(a);
  Choose(popup, form->mnuChainLater->menuAction());
  ASSERT_TRUE(form->mnuChainLater->isVisible());
  ASSERT_EQ(form->mnuChainLater->actions().size(), 1) << "only the first entry can go later";
  Choose(form->mnuChainLater, form->mnuChainLater->actions().front());
  EXPECT_EQ(scheme().GetFilterIdentifier(a, 0), "T_Apply");
  EXPECT_EQ(scheme().GetFilterIdentifier(a, 1), "T_Invert");
  EXPECT_EQ(scheme().GetFilterChannels(a, 1), 1) << "the entry moves with its mask";
  EXPECT_FALSE(view().ButtonDown);

  popup = RightClick(a);
  Choose(popup, form->mnuChainRemove->menuAction());
  ASSERT_EQ(form->mnuChainRemove->actions().size(), 2);
  Choose(form->mnuChainRemove, form->mnuChainRemove->actions().front());
  ASSERT_EQ(scheme().GetChainLength(a), 1);
  EXPECT_EQ(scheme().GetFilterIdentifier(a, 0), "T_Invert");
  // Red inverted alone, from the base.
  EXPECT_EQ(scheme().GetPixels(a)[0][0], 0x00102030u ^ 0xFFu);

  // Each edit is one step of the history.
  form->mnuUndo->trigger();
  ASSERT_EQ(scheme().GetChainLength(a), 2);
  EXPECT_EQ(scheme().GetFilterIdentifier(a, 0), "T_Apply");
  form->mnuUndo->trigger();
  EXPECT_EQ(scheme().GetFilterIdentifier(a, 0), "T_Invert");
}

// ---- combine mode and placing ------------------------------------------------------

TEST_F(Board, EscapeAndNewEndCombineModeAndBringBackTheIdleText) {
  Start({});
  const int a = AddNode(20, 20), b = AddNode(300, 20);
  ClickAt(Centre(a));
  form->N12->trigger();
  ASSERT_TRUE(form->CombinePending);
  QTest::keyClick(form.data(), Qt::Key_Escape);
  EXPECT_FALSE(form->CombinePending);
  EXPECT_EQ(status(), kIdleText);
  // A Shift-click now only selects.
  ClickAt(Centre(b), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(scheme().GetImageCount(), 2);

  form->N12->trigger();  // two selected: blends at once
  ASSERT_EQ(scheme().GetImageCount(), 3);
  ClickAt(QPoint(500, 300));  // drops the new node
  ClickAt(Centre(a));
  form->N12->trigger();
  ASSERT_TRUE(form->CombinePending);
  form->N3->trigger();  // "Новый"
  EXPECT_FALSE(form->CombinePending);
  EXPECT_EQ(status(), kIdleText);
}

TEST_F(Board, EscapeWhileANewNodeFollowsThePointerTakesItAwayAgain) {
  Start({{"tl_a", "a.plugin"}});
  AddNode(20, 20);
  MoveTo(QPoint(400, 300));
  prompts.dialogAnswers.push_back({File("one.a"), 1});
  form->N9->trigger();
  ASSERT_EQ(scheme().GetImageCount(), 2);
  ASSERT_TRUE(view().Placing);
  QTest::mouseMove(board, QPoint(450, 320));
  EXPECT_EQ(scheme().GetLeft(1), 450 - 80);
  QTest::keyClick(form.data(), Qt::Key_Escape);
  EXPECT_EQ(scheme().GetImageCount(), 1);
  EXPECT_FALSE(view().ButtonDown);
  EXPECT_FALSE(view().Dragging);
  // The board works as before.
  ClickAt(Centre(0));
  EXPECT_THAT(Selected(), ::testing::ElementsAre(0));
}

// ---- several files, dropped files --------------------------------------------------

TEST_F(Board, SeveralFilesFollowThePointerAndGoInRowsFromTheClickedPoint) {
  Start({{"tl_a", "a.plugin"}, {"tl_fail", "f.plugin"}});
  MoveTo(QPoint(200, 200));
  // Every file goes through the dialog's chosen entry ("Формат A").
  prompts.dialogAnswers.push_back({File("1.a"), 1, {File("2.a"), File("3.a"), File("4.a"), File("5.a")}});
  form->N9->trigger();
  ASSERT_EQ(scheme().GetImageCount(), 5);
  EXPECT_TRUE(form->ProgressBar->isHidden());
  EXPECT_EQ(form->ProgressBar->maximum(), 5) << "one bar over the whole set";
  ASSERT_TRUE(view().Placing);
  EXPECT_EQ(view().DragImage, 0);
  // Only the first one is on the board while it follows the pointer.
  const Bitmap& shown = board->Picture();
  int blue = 0;  // the loader's colour
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x) blue += shown.Pixel(x, y) == 0x0000FFu;
  EXPECT_EQ(blue, view().SampleWidth * view().SampleHeight) << "one preview";

  ClickAt(QPoint(400, 100));
  EXPECT_FALSE(view().Placing);
  // From the clicked point: the first centred there, the next ones a sample
  // width plus the gap apart, wrapping at the visible width.
  const int step = view().SampleWidth + kPlacementGap;
  const int right = view().ViewRect.Right;
  int x = 400 - 80, y = 100 - 60;
  for (int i = 0; i < 5; ++i) {
    if (x != 320 && x + view().SampleWidth > right) {
      x = 320;
      y += view().SampleHeight + kPlacementGap;
    }
    EXPECT_EQ(scheme().GetLeft(i), x) << i;
    EXPECT_EQ(scheme().GetTop(i), y) << i;
    x += step;
  }

  // Escape takes the whole set back; failed loads leave nothing.
  prompts.dialogAnswers.push_back({File("6.a"), 1, {File("7.a")}});
  form->N9->trigger();
  ASSERT_EQ(scheme().GetImageCount(), 7);
  QTest::keyClick(form.data(), Qt::Key_Escape);
  EXPECT_EQ(scheme().GetImageCount(), 5);
  prompts.dialogAnswers.push_back({File("bad.f"), 2, {File("8.f")}});
  form->N9->trigger();
  EXPECT_EQ(scheme().GetImageCount(), 5);
  EXPECT_FALSE(view().Placing);
  EXPECT_EQ(status(), "Ошибка при загрузке изображения");
}

TEST_F(Board, DroppedImagesGoToTheDropPointAndADroppedProjectIsOpened) {
  Start({{"tl_a", "a.plugin"}, {"tl_c", "c.plugin"}});
  Drop({File("x.a"), File("y.CC"), File("z.txt")}, QPoint(300, 200));
  ASSERT_EQ(scheme().GetImageCount(), 2) << "a file no loader names is not added";
  EXPECT_EQ(scheme().GetLeft(0), 300 - 80);
  EXPECT_EQ(scheme().GetTop(0), 200 - 60);
  EXPECT_EQ(scheme().GetLeft(1), 300 - 80 + view().SampleWidth + kPlacementGap);
  EXPECT_EQ(scheme().GetPixels(1)[0][0], 0xFF0000u) << "the second file went through the loader of *.cc";

  const std::string project = (dir.path() / "p.mvl").string();
  ASSERT_TRUE(scheme().SaveToFile(project));
  form->DoNewProject();
  Drop({project}, QPoint(10, 10));
  EXPECT_EQ(scheme().GetImageCount(), 2);
  EXPECT_EQ(form->ProjectFileName, project);
}

// ---- scrolling -------------------------------------------------------------------------

TEST_F(Board, NodesOutsideTheVisiblePartAreReachedByBarsWheelPanAndHome) {
  Start({});
  const int near = AddNode(20, 20);
  EXPECT_FALSE(form->sbScrollBox->HorizontalBar()->isVisible());
  const int far = AddNode(1500, 900);
  QScrollBar* h = form->sbScrollBox->HorizontalBar();
  QScrollBar* v = form->sbScrollBox->VerticalBar();
  ASSERT_TRUE(h->isVisible());
  ASSERT_TRUE(v->isVisible());
  EXPECT_EQ(h->minimum(), 0);
  EXPECT_GT(h->maximum(), 1500 + 160 - view().ViewRect.Width());

  // The wheel scrolls down, Shift+wheel sideways.
  QWheelEvent down(QPointF(100, 100), board->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(board, &down);
  EXPECT_EQ(view().ViewRect.Top, 60);
  EXPECT_EQ(view().ViewRect.Left, 0);
  QWheelEvent right(QPointF(100, 100), board->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(board, &right);
  EXPECT_EQ(view().ViewRect.Left, 60);

  // The middle button drags the board along.
  QTest::mousePress(board, Qt::MiddleButton, {}, QPoint(400, 300));
  QTest::mouseMove(board, QPoint(300, 250));
  QTest::mouseRelease(board, Qt::MiddleButton, {}, QPoint(300, 250));
  EXPECT_EQ(view().ViewRect.Left, 160);
  EXPECT_EQ(view().ViewRect.Top, 110);
  EXPECT_FALSE(view().ButtonDown) << "panning is not a press on the board";

  // A click reaches the far node where it is shown; the model keeps board coordinates.
  form->sbScrollBox->ScrollTo(1400, 800);
  ClickAt(QPoint(1500 - 1400 + 80, 900 - 800 + 60));
  EXPECT_THAT(Selected(), ::testing::ElementsAre(far));
  EXPECT_EQ(scheme().GetLeft(far), 1500);
  // Drawn at its place in the visible part, pixel for pixel.
  EXPECT_EQ(board->Picture().Pixel(100 - 3, 100 - 3), 0x0000FF00u);
  EXPECT_EQ(board->Picture().Pixel(100 + 5, 100 + 5), 0x00102030u);

  // Home brings every node into view, or their top-left corner first.
  QTest::keyClick(form.data(), Qt::Key_Home);
  EXPECT_EQ(view().ViewRect.Left, 20 - 3);
  EXPECT_EQ(view().ViewRect.Top, 20 - 3);
  (void)near;
}

TEST_F(Board, NegativePositionsAreReachableAndDraggingKeepsBoardCoordinates) {
  Start({});
  const int a = AddNode(-400, -300);
  QScrollBar* h = form->sbScrollBox->HorizontalBar();
  ASSERT_TRUE(h->isVisible());
  EXPECT_EQ(h->minimum(), -403);
  h->setValue(-450);
  EXPECT_EQ(view().ViewRect.Left, -403) << "clamped to the range";
  form->sbScrollBox->ScrollTo(-450, -350);
  ClickAt(QPoint(100, 100));  // on the node: (-350, -250) on the board
  ASSERT_THAT(Selected(), ::testing::ElementsAre(a));
  QTest::mousePress(board, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(board, QPoint(130, 110));
  QTest::mouseRelease(board, Qt::LeftButton, {}, QPoint(130, 110));
  EXPECT_EQ(scheme().GetLeft(a), -370);
  EXPECT_EQ(scheme().GetTop(a), -290);
}

}  // namespace
