// The board's gestures on the real main window, with real events: QTest's
// presses, moves and releases go through the window system into Qt's own
// delivery (QTEST_QPA_MOUSE_HANDLING), so an open popup menu takes what a
// real popup takes, and the popup menu used is the window's own.
#define QTEST_QPA_MOUSE_HANDLING
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include "AppInfo.h"
#include "BoardSurface.h"
#include "MainFrm.h"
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
    form = new TMainForm;
    form->resize(900, 600);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    board = form->sbScrollBox;
    form->DoResize();
  }
  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    delete form.data();
  }

  TSchemeManager& scheme() { return *form->SchemeManager; }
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
  /// Moves the pointer there, then clicks (press and release) with `button`.
  void ClickAt(QPoint p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {}) {
    QTest::mouseMove(board, p);
    QTest::mouseClick(board, button, keys, p);
  }
  /// Right press and release on node i: the window's popup opens on the press
  /// and takes the release, as a real popup does. Returns the open popup.
  QMenu* RightClick(int i) {
    const QPoint p = Centre(i);
    QTest::mouseMove(board, p);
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

}  // namespace
