// Our drawing primitives, read back pixel by pixel.
#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "AppInfo.h"
#include "Canvas.h"
#include "QtPrompts.h"

namespace {

using mv::Bitmap;
using mv::Canvas;

// A new Bitmap starts with every pixel at kWhite, which is why untouched pixels are compared with
// it.
constexpr MvPixel kRed = 0x0000FF;
constexpr MvPixel kWhite = 0xFFFFFF;

// Each line paints its start point but not its end point. For example, Line(2, 0, 6, 0) paints x
// from 2 to 5.
TEST(Canvas, LineLeavesItsEndPointUnpainted) {
  struct Row { int x0, y0, x1, y1; };
  // The rows cover a horizontal line, a vertical one, a diagonal drawn backwards and a shallow
  // slope.
  for (Row r : {Row{1, 1, 8, 1}, Row{1, 1, 1, 8}, Row{8, 8, 1, 1}, Row{0, 5, 9, 2}}) {
    Bitmap b(10, 10);
    Canvas c(b);
    c.PenColour = kRed;
    c.Line(r.x0, r.y0, r.x1, r.y1);
    EXPECT_EQ(b.Pixel(r.x0, r.y0), kRed);
    EXPECT_EQ(b.Pixel(r.x1, r.y1), kWhite);
  }
  Bitmap b(10, 1);
  Canvas c(b);
  c.PenColour = kRed;
  c.Line(2, 0, 6, 0);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(b.Pixel(x, 0), (x >= 2 && x < 6) ? kRed : kWhite) << x;
}

// Unlike Line, Outline includes both corners: (2, 1)-(6, 5) paints the columns 2 and 6 and the
// rows 1 and 5 along their full length.
TEST(Canvas, OutlineRunsThroughBothCornersAndClips) {
  Bitmap b(10, 8);
  Canvas c(b);
  c.PenColour = kRed;
  c.Outline(2, 1, 6, 5);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // A pixel is on the edge if it lies in column 2 or 6 within rows 1..5, or in row 1 or 5
      // within columns 2..6.
      const bool edge = (x == 2 || x == 6) && y >= 1 && y <= 5 ? true : (y == 1 || y == 5) && x >= 2 && x <= 6;
      EXPECT_EQ(b.Pixel(x, y), edge ? kRed : kWhite) << x << "," << y;
    }
  c.PenColour = 0;
  c.Outline(-3, -3, 20, 20);  // every edge lies outside the picture: nothing is painted
  EXPECT_EQ(b.Pixel(0, 0), kWhite);
  EXPECT_EQ(b.Pixel(9, 7), kWhite);
  c.Outline(-3, 3, 20, 20);  // only the top edge is inside, clipped to the picture
  EXPECT_EQ(b.Pixel(0, 3), 0u);
  EXPECT_EQ(b.Pixel(9, 3), 0u);
  EXPECT_EQ(b.Pixel(0, 4), kWhite);
}

// FillRect leaves out its right and bottom edges, so (-2, -2, 2, 2) paints only x and y 0..1. Draw
// clips the bitmap to the target: the 3x3 drawn at (4, 2) covers just (4..5, 2..3), and drawn at
// (-2, -2) it covers only (0, 0).
TEST(Canvas, FillAndDrawClip) {
  Bitmap b(6, 4);
  Canvas c(b);
  c.BrushColour = kRed;
  c.FillRect(-2, -2, 2, 2);
  EXPECT_EQ(b.Pixel(1, 1), kRed);
  EXPECT_EQ(b.Pixel(2, 1), kWhite);
  Bitmap small(3, 3, 0x00FF00);
  c.Draw(4, 2, small);  // hangs over the right and bottom edges
  EXPECT_EQ(b.Pixel(4, 2), 0x00FF00u);
  EXPECT_EQ(b.Pixel(5, 3), 0x00FF00u);
  EXPECT_EQ(b.Pixel(3, 2), kWhite);
  c.Draw(-2, -2, small);
  EXPECT_EQ(b.Pixel(0, 0), 0x00FF00u);
  EXPECT_EQ(b.Pixel(1, 0), kRed);
}

// A pixel counts as dark when its low byte is below 0x80. At 6 points the measured height lies
// between 7 and 14. The bottom-right corner stays white, which shows the glyph's white box covers
// only the text and not the whole bitmap.
TEST(Canvas, TextIsDrawnOnItsBackgroundAndMeasured) {
  Bitmap b(100, 30);
  Canvas c(b);
  c.Font.pointSize = 6;
  c.BrushColour = kWhite;
  const int w = c.TextWidth("Применённые фильтры: ");
  const int h = c.TextHeight("Применённые фильтры: ");
  EXPECT_GT(w, 40);
  EXPECT_GE(h, 7);
  EXPECT_LE(h, 14);
  c.TextOut(2, 2, "Ж");
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x)
      if ((b.Pixel(x, y) & 0xFF) < 0x80) ++dark;
  EXPECT_GT(dark, 3);
  EXPECT_EQ(b.Pixel(99, 29), kWhite);
}

TEST(Canvas, TextWithoutBackgroundLeavesTheBitmapAroundTheGlyphs) {
  // On a white bitmap, text without a background box must look exactly like
  // text on a white box.
  Bitmap opaque(60, 16), clear(60, 16);
  Canvas a(opaque), b(clear);
  a.Font.pointSize = b.Font.pointSize = 6;
  a.BrushColour = kWhite;
  // Canvas b draws with no box at all, while a draws on a white brush; on a white bitmap the two
  // results must match pixel for pixel.
  b.TextBackground = false;
  a.TextOut(2, 2, "Жук");
  b.TextOut(2, 2, "Жук");
  int dark = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 60; ++x) {
      ASSERT_EQ(clear.Pixel(x, y), opaque.Pixel(x, y)) << x << "," << y;
      if ((opaque.Pixel(x, y) & 0xFF) < 0x80) ++dark;
    }
  EXPECT_GT(dark, 3);
}

// Each pair of description and pattern becomes one Qt filter. A description that already carries
// its own parentheses is kept as it is, semicolons between patterns become spaces, and empty text
// gives an empty list.
TEST(QtPrompts, FilterTextBecomesQtNameFilters) {
  EXPECT_EQ(mv::ToQtNameFilters("PNG|*.png|JPEG|*.jpg;*.jpeg"),
            (QStringList{"PNG (*.png)", "JPEG (*.jpg *.jpeg)"}));
  EXPECT_EQ(mv::ToQtNameFilters("Marvolen Project (*.mvl)|*.mvl|Все файлы (*.*)|*.*"),
            (QStringList{"Marvolen Project (*.mvl)", "Все файлы (*.*)"}));
  EXPECT_TRUE(mv::ToQtNameFilters("").isEmpty());
}

// The question on unsaved changes, on a real message box: Да, Нет, Отмена
// under the application title, and Escape answers Отмена.
TEST(QtPrompts, AQuestionWithCancelAnswersEachButtonAndEscapeCancels) {
  struct Case {
    std::function<void(QMessageBox*)> act;
    mv::MessageResult expected;
  };
  // Returns an action that finds the button whose caption matches and clicks it.
  auto click = [](const char* caption) {
    return [caption](QMessageBox* box) {
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QString::fromUtf8(caption)) QTest::mouseClick(b, Qt::LeftButton);
    };
  };
  const Case cases[] = {{click("Да"), mv::MessageResult::Yes},
                        {click("Нет"), mv::MessageResult::No},
                        {click("Отмена"), mv::MessageResult::Cancel},
                        {[](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, mv::MessageResult::Cancel}};
  for (const Case& c : cases) {
    QString title;
    QStringList buttons;
    // The timer fires once the box's own event loop is running inside ShowMessage. It records the
    // title and the button captions, then answers the box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      c.act(box);
    });
    mv::QtPrompts prompts;
    EXPECT_EQ(prompts.ShowMessage("Сохранить изменения в проекте?", mv::MessageIcon::Question,
                                  mv::MessageButtons::YesNoCancel, nullptr),
              c.expected);
    EXPECT_EQ(title.toStdString(), mv::kApplicationTitle);
    // The captions are sorted so that only the set of captions is compared, not the order of the
    // buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Да", "Нет", "Отмена"}));
  }
}

}  // namespace
