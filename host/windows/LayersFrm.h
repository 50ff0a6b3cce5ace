// The layers window: a small borderless tool window beside a node that lets
// the user choose, for each filter of the node's chain, which colour channels
// it acts on. Every change is applied at once (the scheme stores the mask,
// re-runs the chain and its dependents) and the board is refreshed.
//
// The window reaches the scheme only through the services table it is given.
// It deletes itself when it loses activation (another window is activated), so
// the opener creates it with new, sets Services and Image, places and shows it,
// and keeps no pointer to it.
#pragma once

#include <cstdint>
#include <functional>

#include <QWidget>

#include "MvPlugin.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace mv {

class TLayersForm : public QWidget {
  Q_OBJECT

 public:
  explicit TLayersForm(QWidget* parent = nullptr);

  /// The scheme view's copy of the services table. Not owned; must outlive the window.
  MvServices* Services = nullptr;
  /// Image index of the node being edited; -1 until set.
  int Image = -1;
  /// Sets a chain entry's channels as an edit the user can undo (the main
  /// window's session); when empty, the services table's SetFilterChannels.
  std::function<void(int image, int k, std::uint8_t mask)> OnSetChannels;
  /// Chain edits, set by the opener before showing: remove entry k, move
  /// entry k to `to`; each re-runs the node and refreshes the board and
  /// answers whether it was done. Without them the window has no edit buttons.
  std::function<bool(int image, int k)> OnRemoveEntry;
  std::function<bool(int image, int k, int to)> OnMoveEntry;

  QLabel* Label1;
  QComboBox* ComboBox1;
  QLabel* Label2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QPushButton* RemoveButton;   // "Удалить": the selected entry
  QPushButton* EarlierButton;  // "Выше": one place earlier in the chain
  QPushButton* LaterButton;    // "Ниже": one place later

  /// Fills the list with the display names of the node's chain, selects the
  /// first entry and shows its channels. Runs when the window becomes active.
  void DoActivate();
  /// Shows the channels of the selected chain entry in the check boxes.
  void DoComboBoxChange();
  /// Apply the state of check box 1, 2 or 3 to the selected entry's mask.
  void CheckBox1Click() { ChannelClick(0, CheckBox1); }
  void CheckBox2Click() { ChannelClick(1, CheckBox2); }
  void CheckBox3Click() { ChannelClick(2, CheckBox3); }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool activated_ = false;
  /// The raised frame, drawn off-screen and copied in one go.
  void DoPaint();
  void ChannelClick(int bit, QCheckBox* box);
  /// Runs a chain edit on the selected entry, then shows the chain again
  /// with entry `select` chosen (the window closes when the chain is empty).
  void EditChain(const std::function<bool(int k)>& edit, int select);
  void UpdateEditButtons();
};

}  // namespace mv
