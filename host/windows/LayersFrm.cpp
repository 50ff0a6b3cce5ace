/*
 * Builds the layers tool window by hand at fixed pixel positions and sends every user action back
 * through the services table. On first activation, DoActivate fills the combo box with the node's
 * chain. DoComboBoxChange then copies the selected entry's channel mask into three check boxes. A
 * user click goes through ChannelClick, which rewrites one bit and refreshes the board. The
 * optional Remove, Earlier and Later buttons run through EditChain, which reads the chain again
 * afterwards. Deactivation closes the window and WA_DeleteOnClose deletes it, so code that calls
 * into the scheme checks that the window still exists.
 */
#include "LayersFrm.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QShowEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "FormFont.h"
#include "QtText.h"
#include "WindowPainting.h"

namespace mv {

TLayersForm::TLayersForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("LayersForm");
  setAttribute(Qt::WA_DeleteOnClose);
  // 120 pixels high holds only the labels and check boxes; showEvent makes it 146 when edit
  // buttons are wanted.
  setFixedSize(171, 120);
  setFont(FormFont("Tahoma", 11, FontWidth::Narrow));

  QFont bold = font();
  bold.setBold(true);

  Label1 = new QLabel("Редактируемый фильтр", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(6, 6, 141, 13);
  Label1->setFont(bold);
  FitText(Label1);

  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(6, 22, 161, 21);

  Label2 = new QLabel("Активные слои", this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(8, 48, 88, 13);
  Label2->setFont(bold);
  FitText(Label2);

  const char* names[] = {"Применить к слою Red", "Применить к слою Green", "Применить к слою Blue"};
  QCheckBox** boxes[] = {&CheckBox1, &CheckBox2, &CheckBox3};
  // Check box n stands for bit n of the mask, so CheckBox1 (Red) is bit 0, as DoComboBoxChange
  // decodes it.
  for (int n = 0; n < 3; ++n) {
    *boxes[n] = new QCheckBox(QString::fromUtf8(names[n]), this);
    (*boxes[n])->setObjectName(QString("CheckBox%1").arg(n + 1));
    (*boxes[n])->setGeometry(16, 64 + 18 * n, 153, 17);
  }

  // Only the user's changes count: `clicked` is not raised when DoComboBoxChange
  // sets a box from the stored mask, so showing another entry writes nothing
  // and refreshes nothing.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::clicked, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::clicked, this, [this] { CheckBox3Click(); });
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { DoComboBoxChange(); });

  // The chain edits, shown only when the opener provides them.
  const char* captions[] = {"Удалить", "Выше", "Ниже"};
  QPushButton** buttons[] = {&RemoveButton, &EarlierButton, &LaterButton};
  const char* buttonNames[] = {"RemoveButton", "EarlierButton", "LaterButton"};
  for (int n = 0; n < 3; ++n) {
    *buttons[n] = new QPushButton(QString::fromUtf8(captions[n]), this);
    (*buttons[n])->setObjectName(buttonNames[n]);
    (*buttons[n])->setGeometry(6 + 54 * n, 121, 51, 21);
    (*buttons[n])->hide();
  }
  connect(RemoveButton, &QPushButton::clicked, this, [this] {
    const int k = ComboBox1->currentIndex();
    // The selection moves to the entry before the removed one: removing entry 3 selects 2, and
    // removing entry 0 selects the new entry 0.
    EditChain([this](int at) { return OnRemoveEntry && OnRemoveEntry(Image, at); }, k > 0 ? k - 1 : 0);
  });
  connect(EarlierButton, &QPushButton::clicked, this, [this] {
    const int k = ComboBox1->currentIndex();
    // The moved entry stays selected: moving entry 2 earlier selects position 1.
    EditChain([this](int at) { return OnMoveEntry && OnMoveEntry(Image, at, at - 1); }, k - 1);
  });
  connect(LaterButton, &QPushButton::clicked, this, [this] {
    const int k = ComboBox1->currentIndex();
    // Moving entry k later selects k + 1. EditChain clamps this to the list, although
    // UpdateEditButtons already disables the button on the last entry.
    EditChain([this](int at) { return OnMoveEntry && OnMoveEntry(Image, at, at + 1); }, k + 1);
  });
}

void TLayersForm::EditChain(const std::function<bool(int k)>& edit, int select) {
  const int k = ComboBox1->currentIndex();
  if (!Services || Image < 0 || k < 0) return;
  // The chain run may process window messages, and a deactivation there
  // schedules this window's deletion.
  const QPointer<TLayersForm> alive(this);
  // The QPointer turns null if the window was deleted while the edit ran, so nothing below touches
  // a destroyed object. A refused edit leaves the display as it was.
  if (!edit(k) || !alive) return;
  // The edit changed the chain's length or order, so the list is rebuilt from the services table.
  DoActivate();
  if (ComboBox1->count() == 0) {
    close();  // nothing left to edit
    return;
  }
  // Example of the clamp: with 2 entries left, select = 2 becomes 1 and select = -1 becomes 0.
  ComboBox1->setCurrentIndex(std::clamp(select, 0, ComboBox1->count() - 1));
}

void TLayersForm::UpdateEditButtons() {
  const int k = ComboBox1->currentIndex(), count = ComboBox1->count();
  RemoveButton->setEnabled(k >= 0);
  // Example with 3 entries and k = 2: Remove and Earlier are on, and Later is off because 3 is not
  // less than 3.
  EarlierButton->setEnabled(k > 0);
  LaterButton->setEnabled(k >= 0 && k + 1 < count);
}

bool TLayersForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      // The list is filled once: the window lives for one activation only.
      if (!activated_) {
        activated_ = true;
        DoActivate();
      }
      break;
    case QEvent::WindowDeactivate:
      // Another window took the focus: the window goes (WA_DeleteOnClose).
      close();
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

void TLayersForm::showEvent(QShowEvent* e) {
  if (OnRemoveEntry || OnMoveEntry) {
    // Room for the edit buttons under the check boxes.
    setFixedSize(171, 146);
    for (QPushButton* b : {RemoveButton, EarlierButton, LaterButton}) b->show();
  }
  QWidget::showEvent(e);
  // Asking for activation leads to the WindowActivate event, which runs the first DoActivate.
  activateWindow();
}

void TLayersForm::DoActivate() {
  if (!Services || Image < 0) return;
  {
    // Blocking signals stops clear() and addItem from calling DoComboBoxChange at every
    // intermediate index. It is called once, after the block ends.
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->clear();
    unsigned count = 0;
    int* indexes = Services->GetImageFilterIndexes(Image, &count);
    for (unsigned k = 0; k < count; ++k) {
      MvFilter* filter = Services->GetFilter(indexes[k]);
      // A missing filter still gets an empty entry, so combo position k stays equal to chain
      // position k.
      ComboBox1->addItem(filter ? FromCp1251(filter->GetName()) : QString());
    }
    // The index array is freed here with delete[], once the names have been read.
    delete[] indexes;
    // An empty chain leaves the selection at -1, and DoComboBoxChange then returns at once.
    ComboBox1->setCurrentIndex(count > 0 ? 0 : -1);
  }
  DoComboBoxChange();
}

void TLayersForm::DoComboBoxChange() {
  const int k = ComboBox1->currentIndex();
  if (!Services || Image < 0 || k < 0) return;
  const std::uint8_t mask = Services->GetFilterChannels(Image, k);
  QCheckBox* boxes[] = {CheckBox1, CheckBox2, CheckBox3};
  // Example: mask 5 (binary 101) checks CheckBox1 and CheckBox3 and clears CheckBox2.
  for (int bit = 0; bit < 3; ++bit) boxes[bit]->setChecked((mask >> bit) & 1);
  UpdateEditButtons();
}

void TLayersForm::ChannelClick(int bit, QCheckBox* box) {
  const int k = ComboBox1->currentIndex();
  if (!Services || Image < 0 || k < 0) return;
  const std::uint8_t old = Services->GetFilterChannels(Image, k);
  const std::uint8_t own = static_cast<std::uint8_t>(1u << bit);
  // Only the three channel bits are ever written.
  std::uint8_t mask = static_cast<std::uint8_t>(old & MV_CHANNEL_ALL & ~own);
  // Example: box 2 (bit 1) is unchecked while the channel bits are 111. Then own = 010 and mask =
  // 101; checking the box again gives 111.
  if (box->isChecked()) mask |= own;
  // The chain run may process window messages, and a deactivation there
  // schedules this window's deletion: touch no member after it starts.
  MvServices* services = Services;
  if (OnSetChannels) {
    // The callback is copied first, so it stays valid even if the window, and this member with it,
    // is destroyed while the callback runs.
    const auto change = OnSetChannels;
    change(Image, k, mask);
  } else {
    services->SetFilterChannels(Image, k, mask);
  }
  // RefreshBoard goes through the local copy for the same reason, and it runs after either path.
  services->RefreshBoard();
}

void TLayersForm::paintEvent(QPaintEvent*) { DoPaint(); }

void TLayersForm::DoPaint() {
  Bitmap picture(width(), height());
  const ButtonColours c = ButtonColoursOf(palette());
  DrawRaisedFrame(picture, c.face, c.highlight, c.shadow);
  PaintPicture(this, picture);
}

}  // namespace mv
