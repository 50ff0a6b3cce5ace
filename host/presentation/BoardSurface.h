// The board's drawing surface: where the scheme view puts every finished
// picture of the board.
//
// The view draws the whole board into an off-screen Bitmap and hands it over
// in one operation (BoardCanvas::ShowPicture). BoardSurface is the widget the
// main window shows as its board: it keeps the last picture it was handed and
// repaints from it; it never draws anything of its own. Tests implement
// BoardCanvas to capture pictures without a widget.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPoint>
#include <QWidget>

#include "Bitmap.h"
#include "Placement.h"

class QScrollBar;

namespace mv {

/// What the scheme view needs of the board it draws on.
class BoardCanvas {
 public:
  virtual ~BoardCanvas() = default;
  /// Takes a finished picture and shows it with its top-left corner at the
  /// board's (0, 0). The picture is swapped in, not copied: `picture` comes
  /// back holding the previously shown one (empty the first time), which the
  /// caller may reuse as scratch memory or drop.
  virtual void ShowPicture(Bitmap& picture) = 0;
  /// A point of the board (client coordinates) in screen coordinates.
  virtual QPoint ToScreen(QPoint board) const = 0;
  /// How far the board can scroll on each axis (after every paint). A board
  /// without scroll bars ignores it.
  virtual void ShowScrollRange(const ScrollAxis& horizontal, const ScrollAxis& vertical) {
    (void)horizontal;
    (void)vertical;
  }
};

/// The board widget. Mouse tracking is on, so that moves with no button held
/// reach the hooks; the hooks are how the main window receives the board's
/// events without subclassing it.
///
/// Scrolling: the surface keeps the board's scroll positions (the board
/// point shown at the client's top-left corner) and shows a scroll bar on an
/// axis while nodes lie outside the visible part. The wheel scrolls
/// vertically, Shift+wheel horizontally, and dragging with the middle button
/// pans; the middle button's events stay here. Every change of position is
/// reported through OnScrolled. Files dropped on it go to OnFilesDropped.
class BoardSurface : public QWidget, public BoardCanvas {
 public:
  explicit BoardSurface(QWidget* parent = nullptr);

  void ShowPicture(Bitmap& picture) override;
  QPoint ToScreen(QPoint board) const override;
  void ShowScrollRange(const ScrollAxis& horizontal, const ScrollAxis& vertical) override;

  /// The part of the widget the board picture fills: all of it but the scroll bars shown.
  QRect ClientRect() const;
  int HorizontalPosition() const { return h_; }
  int VerticalPosition() const { return v_; }
  /// Scrolls so that board point (h, v) is at the client's top-left corner.
  void ScrollTo(int h, int v);
  QScrollBar* HorizontalBar() const { return hbar_; }
  QScrollBar* VerticalBar() const { return vbar_; }

  /// The picture shown now (empty before the first hand-over).
  const Bitmap& Picture() const { return picture_; }

  // Board events, in client coordinates. Unset hooks are not called.
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnMouseDown;
  std::function<void(Qt::KeyboardModifiers, int x, int y)> OnMouseMove;
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnMouseUp;
  std::function<void()> OnDoubleClick;
  std::function<void()> OnResized;
  std::function<void()> OnScrolled;
  /// Local files dropped at client point (x, y), in the order given.
  std::function<void(const std::vector<std::string>& files, int x, int y)> OnFilesDropped;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void PlaceBars();
  void BarMoved();

  Bitmap picture_;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  int h_ = 0, v_ = 0;        // scroll positions
  bool panning_ = false;     // the middle button is dragging the board
  QPoint panFrom_;           // pointer at the last pan step, client coordinates
};

}  // namespace mv
