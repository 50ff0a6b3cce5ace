// The controller routes every board event to the view with the model, and
// hands its notifications to the model; the board surface shows the pictures
// it is handed and reports its mouse events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include "BoardFixture.h"
#include "BoardSurface.h"
#include "SchemeController.h"

namespace mv::test {
namespace {

using ::testing::_;
using ::testing::InSequence;

// A strict mock of every view handler the controller forwards; wrapped in StrictMock, any call
// that was not expected fails the test.
class MockView : public TSchemeView {
 public:
  MOCK_METHOD(void, ImageAdded, (TSchemeManager*, int), (override));
  MOCK_METHOD(void, ImagesDeleted, (TSchemeManager*), (override));
  MOCK_METHOD(void, ImageRestored, (TSchemeManager*, int), (override));
  MOCK_METHOD(void, ShowBlendOptions, (TSchemeManager*), (override));
  MOCK_METHOD(void, Paint, (TSchemeManager*), (override));
  MOCK_METHOD(void, Resize, (TSchemeManager*, int, int, TRect), (override));
  MOCK_METHOD(void, MouseDown, (TSchemeManager*, Qt::MouseButton, Qt::KeyboardModifiers, int, int), (override));
  MOCK_METHOD(void, MouseMove, (TSchemeManager*, Qt::KeyboardModifiers, int, int), (override));
  MOCK_METHOD(void, MouseUp, (TSchemeManager*, Qt::MouseButton, Qt::KeyboardModifiers, int, int), (override));
  MOCK_METHOD(void, ShowFilterOptions, (TSchemeManager*), (override));
};

// Matches a TRect argument by comparing its Left, Top, Right and Bottom one by one.
MATCHER_P4(RectIs, l, t, r, b, "") { return arg.Left == l && arg.Top == t && arg.Right == r && arg.Bottom == b; }

// Calls each of the ten forwarding operations once, in the order the InSequence block below
// expects, with the arguments (3, 4, 5, 6, the three mouse positions and their buttons and
// modifiers) those expectations look for; reordering here means reordering there.
void ForwardEverything(TSchemeController& c) {
  c.ImageAdded(3);
  c.ImagesDeleted();
  c.ImageRestored(4);
  c.ShowBlendOptions();
  c.Paint();
  c.Resize(5, 6, TRect{0, 0, 640, 480});
  c.MouseDown(Qt::RightButton, {}, 10, 20);
  c.MouseMove(Qt::ShiftModifier, 11, 21);
  c.MouseUp(Qt::LeftButton, Qt::ControlModifier, 12, 22);
  c.ShowFilterOptions();
}

TEST(SchemeController, WithoutAViewEveryOperationDoesNothing) {
  TSchemeController c;
  EXPECT_EQ(c.View, nullptr);
  EXPECT_EQ(c.Manager, nullptr);
  TSchemeManager model;
  model.AddImage(nullptr, 4, 4);
  c.SetManager(&model);
  RecordingBoard board;
  // With no view attached, SetCanvas keeps nothing, so GetCanvas stays null.
  c.SetCanvas(&board);
  EXPECT_EQ(c.GetCanvas(), nullptr);
  ForwardEverything(c);
  // Nothing reached the board or the model.
  EXPECT_EQ(board.shown, 0);
  // Node 0 is still unselected and at left 0 after the forwarded mouse press, move and release.
  EXPECT_FALSE(model.GetSelected(0));
  EXPECT_EQ(model.GetLeft(0), 0);

  // The same board does receive pictures once a view is attached, so the
  // count above would have seen one.
  TSchemeView view;
  // The view comes first and the canvas is set again, since the earlier SetCanvas without a view
  // was dropped; the one Paint then delivers exactly one picture.
  c.SetView(&view);
  c.SetCanvas(&board);
  c.Paint();
  EXPECT_EQ(board.shown, 1);
}

TEST(SchemeController, ForwardsEachEventToTheViewWithTheModel) {
  TSchemeManager model;
  ::testing::StrictMock<MockView> view;
  TSchemeController c;
  c.SetView(&view);
  c.SetManager(&model);
  {
    // InSequence makes the ten expectations ordered, so each event must reach the view in call
    // order and carry the model given to SetManager.
    InSequence order;
    EXPECT_CALL(view, ImageAdded(&model, 3));
    EXPECT_CALL(view, ImagesDeleted(&model));
    EXPECT_CALL(view, ImageRestored(&model, 4));
    EXPECT_CALL(view, ShowBlendOptions(&model));
    EXPECT_CALL(view, Paint(&model));
    EXPECT_CALL(view, Resize(&model, 5, 6, RectIs(0, 0, 640, 480)));
    // A default-constructed KeyboardModifiers matches the empty {} passed by ForwardEverything.
    EXPECT_CALL(view, MouseDown(&model, Qt::RightButton, Qt::KeyboardModifiers(), 10, 20));
    EXPECT_CALL(view, MouseMove(&model, Qt::KeyboardModifiers(Qt::ShiftModifier), 11, 21));
    EXPECT_CALL(view, MouseUp(&model, Qt::LeftButton, Qt::KeyboardModifiers(Qt::ControlModifier), 12, 22));
    EXPECT_CALL(view, ShowFilterOptions(&model));
  }
  ForwardEverything(c);

  // With a view attached, SetCanvas stores the board in the view's Canvas, and GetCanvas reads it
  // back from there.
  RecordingBoard board;
  c.SetCanvas(&board);
  EXPECT_EQ(view.Canvas, &board);
  EXPECT_EQ(c.GetCanvas(), &board);
}

TEST(SchemeController, SetManagerCopiesTheNotificationsAsTheyStand) {
  struct Window {
    std::vector<std::string> calls;
  } window;
  TSchemeController c;
  c.OnProgressMin = [&window](int v) { window.calls.push_back("min " + std::to_string(v)); };
  c.OnProgressMax = [&window](int v) { window.calls.push_back("max " + std::to_string(v)); };
  c.OnProgressPosition = [&window](int v) { window.calls.push_back("pos " + std::to_string(v)); };
  c.OnProgressVisible = [&window](bool v) { window.calls.push_back(v ? "shown" : "hidden"); };
  c.OnStatusText = [&window](const std::string& t) { window.calls.push_back("status " + t); };

  // A null manager is accepted and simply stored.
  c.SetManager(nullptr);
  EXPECT_EQ(c.Manager, nullptr);

  TSchemeManager model;
  c.SetManager(&model);
  EXPECT_EQ(c.Manager, &model);
  // Calling the model's callbacks reaches the window, so SetManager copied all five notifications
  // into the model.
  model.OnProgressMin(1);
  model.OnProgressMax(9);
  model.OnProgressPosition(4);
  model.OnProgressVisible(true);
  model.OnStatusText("Загрузка");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"min 1", "max 9", "pos 4", "shown", "status Загрузка"}));

  // A notification set afterwards does not reach the model.
  c.OnProgressMin = [&window](int) { window.calls.push_back("later"); };
  // The model still runs the copy made at SetManager, so the replacement set afterwards is not
  // called and the last entry is "min 2", not "later".
  model.OnProgressMin(2);
  EXPECT_EQ(window.calls.back(), "min 2");
}

TEST(BoardSurface, ShowsThePictureItIsHandedAndGivesBackThePreviousOne) {
  BoardSurface surface;
  surface.resize(40, 30);
  // 0x000000FF reads back as QColor(255, 0, 0) and 0x00FF0000 as blue, so red sits in the low byte
  // of MvPixel and blue in the third.
  Bitmap first(30, 20, 0x000000FFu);  // red, narrower than the surface
  first.SetPixel(3, 4, 0x00FF0000u);  // one blue pixel
  surface.ShowPicture(first);
  // ShowPicture swaps bitmaps: the one handed in is left empty and the surface keeps its pixels.
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(surface.Picture().Width(), 30);

  const QImage shown = surface.grab().toImage();
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(3, 4), QColor(0, 0, 255));
  EXPECT_EQ(shown.pixelColor(29, 19), QColor(255, 0, 0));
  // Surface pixels outside the 30x20 picture are painted white.
  EXPECT_EQ(shown.pixelColor(35, 25), QColor(255, 255, 255));  // beyond the picture

  Bitmap second(40, 30);
  surface.ShowPicture(second);
  // The second ShowPicture swaps the first picture back out, blue pixel included.
  EXPECT_EQ(second.Width(), 30);  // the previous picture comes back
  EXPECT_EQ(second.Pixel(3, 4), 0x00FF0000u);

  surface.move(100, 200);
  // The surface is moved first, so the check shows ToScreen follows the widget's current position
  // through mapToGlobal.
  EXPECT_EQ(surface.ToScreen(QPoint(5, 6)), surface.mapToGlobal(QPoint(5, 6)));
}

TEST(BoardSurface, ReportsMouseEventsInBoardCoordinates) {
  BoardSurface surface;
  surface.resize(100, 100);
  surface.show();
  // Waits until the window is exposed so that the simulated mouse events reach a shown widget.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
  std::vector<std::string> events;
  surface.OnMouseDown = [&](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
    events.push_back("down " + std::to_string(b) + " " + std::to_string(m.toInt()) + " " + std::to_string(x) + "," +
                     std::to_string(y));
  };
  surface.OnMouseMove = [&](Qt::KeyboardModifiers, int x, int y) {
    events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  };
  surface.OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
    events.push_back("up " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  surface.OnDoubleClick = [&] { events.push_back("double"); };
  QTest::mousePress(&surface, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 6));
  QTest::mouseMove(&surface, QPoint(7, 8));
  QTest::mouseRelease(&surface, Qt::LeftButton, Qt::ShiftModifier, QPoint(7, 8));
  QTest::mouseDClick(&surface, Qt::RightButton, {}, QPoint(9, 9));
  // The modifiers are turned into a number with toInt(), the same form the down handler writes.
  const std::string shift = std::to_string(Qt::KeyboardModifiers(Qt::ShiftModifier).toInt());
  // The double click may add other events around its own, so only the first three entries are
  // checked by position and "double" is searched for anywhere.
  ASSERT_GE(events.size(), 4u);
  // Qt::LeftButton has the value 1, hence "down 1".
  EXPECT_EQ(events[0], "down 1 " + shift + " 5,6");
  EXPECT_EQ(events[1], "move 7,8");
  EXPECT_EQ(events[2], "up 1 7,8");
  EXPECT_NE(std::find(events.begin(), events.end(), "double"), events.end());
}

}  // namespace
}  // namespace mv::test
