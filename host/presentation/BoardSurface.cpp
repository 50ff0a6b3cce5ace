/*
 * Holds the board's last picture and two scroll bars, and turns Qt input into the hooks the main
 * window sets. ShowPicture swaps in each finished picture. paintEvent copies the dirty part of it
 * and fills the rest white. The scroll positions h_ and v_ live here. ShowScrollRange sets the
 * bars' ranges with signals blocked, and ScrollTo moves positions and bars together before firing
 * OnScrolled. Wheel turns, bar drags and middle-button panning all end in ScrollTo, and a bar
 * appearing or vanishing re-places the bars and fires OnResized, as a real resize does.
 */
#include "BoardSurface.h"

#include <algorithm>
#include <utility>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QUrl>
#include <QWheelEvent>

namespace mv {

BoardSurface::BoardSurface(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // paintEvent covers every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->hide();
    bar->setSingleStep(20);
    connect(bar, &QScrollBar::valueChanged, this, [this] { BarMoved(); });
  }
}

QRect BoardSurface::ClientRect() const {
  // isVisibleTo(this) rather than isVisible, so the answer holds even while the surface itself is
  // not yet shown.
  const int w = width() - (vbar_->isVisibleTo(this) ? vbar_->sizeHint().width() : 0);
  const int h = height() - (hbar_->isVisibleTo(this) ? hbar_->sizeHint().height() : 0);
  return QRect(0, 0, std::max(0, w), std::max(0, h));
}

void BoardSurface::PlaceBars() {
  const QRect client = ClientRect();
  // Each bar fills the strip beside the client area; a hidden bar's strip has zero size, e.g. no
  // horizontal bar means client height equals height() and a strip 0 high.
  hbar_->setGeometry(0, client.height(), client.width(), height() - client.height());
  vbar_->setGeometry(client.width(), 0, width() - client.width(), client.height());
  // A page click scrolls by one client width or height.
  hbar_->setPageStep(std::max(1, client.width()));
  vbar_->setPageStep(std::max(1, client.height()));
}

void BoardSurface::ShowScrollRange(const ScrollAxis& horizontal, const ScrollAxis& vertical) {
  const bool hadH = hbar_->isVisibleTo(this), hadV = vbar_->isVisibleTo(this);
  const auto set = [](QScrollBar* bar, const ScrollAxis& axis) {
    // Blocked so a programmatic update does not come back through BarMoved and ScrollTo.
    const QSignalBlocker quiet(bar);
    bar->setRange(axis.Minimum, axis.Maximum);
    bar->setValue(axis.Value);
    bar->setVisible(axis.Needed());
  };
  set(hbar_, horizontal);
  set(vbar_, vertical);
  // Only a change of visibility changes the client area, so only then are the bars re-placed.
  if (hadH == hbar_->isVisibleTo(this) && hadV == vbar_->isVisibleTo(this)) return;
  // A bar came or went: the client area changed size.
  PlaceBars();
  if (OnResized) OnResized();
}

void BoardSurface::ScrollTo(int h, int v) {
  // Unchanged positions fire no OnScrolled, which stops a hook that scrolls again from looping.
  if (h == h_ && v == v_) return;
  h_ = h;
  v_ = v;
  {
    const QSignalBlocker quietH(hbar_), quietV(vbar_);
    // Blocked so setting the bars does not re-enter ScrollTo through BarMoved; hidden bars keep
    // their old values.
    if (hbar_->isVisibleTo(this)) hbar_->setValue(h);
    if (vbar_->isVisibleTo(this)) vbar_->setValue(v);
  }
  if (OnScrolled) OnScrolled();
}

void BoardSurface::BarMoved() {
  // A hidden bar's value is ignored and that axis keeps its position.
  ScrollTo(hbar_->isVisibleTo(this) ? hbar_->value() : h_, vbar_->isVisibleTo(this) ? vbar_->value() : v_);
}

void BoardSurface::wheelEvent(QWheelEvent* event) {
  // Shift turns the wheel sideways; some systems already give such a turn as x.
  const QPoint angle = event->angleDelta();
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  const bool sideways = (event->modifiers() & Qt::ShiftModifier) || angle.y() == 0;
  QScrollBar* bar = sideways ? hbar_ : vbar_;
  event->accept();
  if (delta == 0 || !bar->isVisibleTo(this)) return;
  // One notch (120) is three single steps.
  bar->setValue(bar->value() - delta * 3 * bar->singleStep() / 120);
}

void BoardSurface::dragEnterEvent(QDragEnterEvent* event) {
  // The drag is accepted only if at least one URL is a local file; otherwise it stays refused.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
}

void BoardSurface::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void BoardSurface::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  // Non-local URLs are dropped from the list; with none left the drop is not accepted and no hook
  // runs.
  if (files.empty()) return;
  event->acceptProposedAction();
  const QPoint p = event->position().toPoint();
  if (OnFilesDropped) OnFilesDropped(files, p.x(), p.y());
}

void BoardSurface::ShowPicture(Bitmap& picture) {
  std::swap(picture_, picture);
  update();
}

QPoint BoardSurface::ToScreen(QPoint board) const { return mapToGlobal(board); }

void BoardSurface::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  if (!picture_.Empty()) {
    // A QImage over the picture's memory: no per-pixel conversion of ours.
    const QImage image = picture_.AsImage();
    painter.drawImage(dirty.topLeft(), image, dirty);
  }
  // Whatever the picture does not cover (it is always the board's size once
  // the view has painted) is the board's white.
  const QRegion rest = QRegion(dirty) - QRegion(0, 0, picture_.Width(), picture_.Height());
  for (const QRect& r : rest) painter.fillRect(r, Qt::white);
}

void BoardSurface::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // The middle button starts a pan and is not reported to OnMouseDown.
  if (event->button() == Qt::MiddleButton) {
    panning_ = true;
    panFrom_ = p;
    return;
  }
  if (OnMouseDown) OnMouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void BoardSurface::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (panning_) {
    // The board follows the pointer, within the bars' ranges.
    const QPoint by = panFrom_ - p;
    panFrom_ = p;
    const auto along = [](QScrollBar* bar, int position, int step) {
      return bar->isVisibleTo(bar->parentWidget()) ? std::clamp(position + step, bar->minimum(), bar->maximum())
                                                   : position;
    };
    ScrollTo(along(hbar_, h_, by.x()), along(vbar_, v_, by.y()));
    return;
  }
  if (OnMouseMove) OnMouseMove(event->modifiers(), p.x(), p.y());
}

void BoardSurface::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::MiddleButton) {
    panning_ = false;
    return;
  }
  if (OnMouseUp) OnMouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void BoardSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt delivers the second press of a double click here instead of to
  // mousePressEvent: report the double click, then the press itself.
  if (OnDoubleClick) OnDoubleClick();
  mousePressEvent(event);
}

void BoardSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The client area changed, so the bars are re-placed and the view is told.
  PlaceBars();
  if (OnResized) OnResized();
}

}  // namespace mv
