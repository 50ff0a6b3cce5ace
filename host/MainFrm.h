// The main window: the board with its tool and status strips, the main menu and
// the node popup, every command, the status line and the progress bar.
//
// The constructor does the whole start-up wiring in a fixed order: the host
// services table, the plug-in registry (which loads the program's own plug-in
// folder), the scheme model, the view, the board surface, the
// controller with the five notifications, the two gradient strips and the
// "Фильтры" menu. The first show warns about missing plug-ins; closing the
// window finalises and deletes every plug-in.
//
// Ownership: the window owns its session (Session.h: the services table, the
// registry, the model and the edit history, wired and torn down once), the
// view and the controller, and releases them when it is destroyed; they
// outlive every call into them. The session registers the window, the
// registry and the model in the process's host context (Host()) for the
// services entries and takes them out again when it goes. Every change of the
// scheme goes through the session, so it can be undone.
// The about box and the plug-in information window are the program's; the
// window only uses them (AboutForm, PluginInfoForm).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMainWindow>

#include "Bitmap.h"
#include "Canvas.h"
#include "ExportPlan.h"
#include "HostServices.h"
#include "Prompts.h"
#include "SchemeView.h"
#include "SystemColours.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTimer;

namespace mv {

class BoardSurface;
class MenuStyle;
class TAboutForm;
class THelpForm;
class TPluginInfoForm;
class TPluginManager;
class TSchemeController;
class TSchemeManager;
class SessionRecovery;
class Session;

/// Fills `target` row by row from `top` (row 0, exactly) towards `bottom`:
/// channel value top - ((top - bottom) * y) / height, truncated toward zero,
/// so the last row never quite reaches `bottom`.
void PaintStripGradient(Bitmap& target, MvPixel top, MvPixel bottom);

/// A file-dialog filter built from the loaders that take part, in registry
/// order, with the loader index behind each entry (entry n, counted from 1, is
/// Loaders[n - 1]).
struct LoaderFilter {
  std::string Filter;  // "name|mask|name|mask", names converted to UTF-8
  std::vector<int> Loaders;
  /// The loader behind dialog entry `filterIndex`, or -1.
  int LoaderAt(int filterIndex) const;
};
/// The loaders that can load (forSave false) or save (forSave true).
LoaderFilter BuildLoaderFilter(TPluginManager& registry, bool forSave);
/// The first loader that can load and whose file mask names `file` (by its
/// name, case-insensitively), or -1.
int LoaderForFile(TPluginManager& registry, const std::string& file);

class TMainForm : public QMainWindow, public HostWindow, private ToolWindowFactory {
 public:
  /// The whole start-up sequence; loads the plug-ins from `pluginFolder` or,
  /// when it is empty, from the program's own plug-in folder (never the
  /// current directory). The plug-in folder becomes the current directory.
  explicit TMainForm(QWidget* parent = nullptr, const std::string& pluginFolder = std::string());
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // ---- the parts of the host ---------------------------------------------
  /// The session's registry, model and services table (owned by the session).
  TPluginManager* PluginManager = nullptr;
  TSchemeManager* SchemeManager = nullptr;
  TSchemeView* SchemeView = nullptr;              // owned
  TSchemeController* SchemeController = nullptr;  // owned
  MvServices* Services = nullptr;
  /// The session behind every command.
  Session& GetSession() { return *session_; }
  /// "Сложение изображений" waits for two selected nodes.
  bool CombinePending = false;
  /// Path of the current project; empty when never saved or opened.
  std::string ProjectFileName;

  /// The program's about box and plug-in information window (not owned; may be null).
  TAboutForm* AboutForm = nullptr;
  TPluginInfoForm* PluginInfoForm = nullptr;
  /// The help page inside the program, made the first time the desktop could
  /// not open it (a window of its own, owned by this one).
  THelpForm* HelpForm = nullptr;
  /// The help page "Справка..." shows (HelpFilePath() at start).
  std::string HelpPage;

  // ---- components, by their designer names ---------------------------------
  QWidget* PTools = nullptr;
  QLabel* imTools = nullptr;
  BoardSurface* sbScrollBox = nullptr;
  QWidget* PStatusBar = nullptr;
  QLabel* imStatusBar = nullptr;
  QLabel* InformationLabel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QMenuBar* MainMenu = nullptr;
  QMenu* ItemPopupMenu = nullptr;
  QTimer* DelayTimer = nullptr;
  // Main menu. Top-level and submenu items are the menus' own actions.
  QMenu *mnuFile = nullptr, *mnuScheme = nullptr, *mnuSampleSize = nullptr, *mnuSample = nullptr,
        *mnuFilters = nullptr, *mnuHelp = nullptr;
  QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N4 = nullptr, *N5 = nullptr, *N6 = nullptr,
          *N7 = nullptr, *N8 = nullptr, *N9 = nullptr, *N10 = nullptr, *N11 = nullptr, *N12 = nullptr,
          *N13 = nullptr, *N14 = nullptr, *N15 = nullptr, *N16 = nullptr, *N17 = nullptr, *N18 = nullptr,
          *N23 = nullptr, *N24 = nullptr, *N25 = nullptr, *N26 = nullptr, *N27 = nullptr, *N28 = nullptr,
          *N29 = nullptr, *N30 = nullptr, *N31 = nullptr, *N35 = nullptr;
  QAction* mnuSampleView[6] = {};  // mnuSampleView1 .. mnuSampleView6
  // "Схема": "Отменить" and "Повторить", then a separator, before N15.
  QAction *mnuUndo = nullptr, *mnuRedo = nullptr, *mnuUndoBreak = nullptr;
  // Node popup.
  QAction *mnuPopup1 = nullptr, *mnuPopup2 = nullptr, *mnuPopup3 = nullptr, *mnuPopup4 = nullptr,
          *mnuPopup5 = nullptr, *mnuPopup7 = nullptr;
  QAction *mnuPopupBreak1 = nullptr, *mnuPopupBreak2 = nullptr, *mnuPopupBreak3 = nullptr,
          *mnuPopupBreak4 = nullptr;
  /// The node's chain in the popup: remove an entry, move one earlier or
  /// later; filled for the node under the pointer when the menu opens.
  QMenu *mnuChainRemove = nullptr, *mnuChainEarlier = nullptr, *mnuChainLater = nullptr;
  /// Escape and Home on the board (window-wide shortcuts, in no menu).
  QAction *actCancel = nullptr, *actShowAll = nullptr;
  // File dialogs: their settings, and the filter entry chosen last.
  FileDialogRequest OpenDialog, SaveDialog, OpenDialogMVL, SaveDialogMVL;
  /// The export options last chosen for each format in this session.
  exporting::ExportOptions ExportChoices;

  /// The window's font: Tahoma, 11 pixels high.
  FontSpec WindowFont;

  // ---- lifecycle ----------------------------------------------------------------
  /// The missing-plug-in warnings (first show).
  void FormShow();
  /// Removes every filter item and every plug-in (each finalised and deleted)
  /// and lets the window be freed.
  void DoCloseForm();
  void DoExitApplication();

  // ---- notifications of the controller and the model ---------------------------
  void DoProgressMin(int value);
  void DoProgressMax(int value);
  void DoProgressPosition(int value);
  void DoProgressVisible(bool visible);
  /// Status line := text; an empty text puts the idle text.
  void DoStatusText(const std::string& text);
  /// DelayTimer's tick: idle text, timer stopped.
  void DoRestoreInformationLabel();

  // ---- project and application commands ------------------------------------------
  void DoNewProject();
  void DoOpenProject();
  /// Opens the project file `path` in place of the scheme: the open command
  /// after its dialog, a dropped project and a project given at start all
  /// come here. false (and the error message shown) when it failed.
  bool OpenProjectFile(const std::string& path);
  /// Files given at start or dropped on the board: a project given alone is
  /// opened; otherwise the files are added as images in rows from board
  /// point (x, y) (the first node centred there), each through the loader
  /// whose mask names it.
  void OpenFiles(const std::vector<std::string>& files, int x, int y);
  void N4Click();
  void DoSaveAs();
  void DoHelp();
  void DoPluginInfo();
  void DoShowAbout();
  /// "Отменить" / "Повторить": one step of the history; the status line says
  /// which for 4 s.
  void DoUndo();
  void DoRedo();
  /// The one place that sets the enabled state of the actions: undo and redo
  /// from the history, the loader commands, the node popup's items from the
  /// node under the pointer.
  void UpdateActions();
  /// When the scheme differs from the saved project, asks whether to save it
  /// (Да / Нет / Отмена). true when the caller may go on: nothing to save,
  /// saved, or Нет; false for Отмена, Escape or a save that failed.
  bool ConfirmDiscard();

  // ---- node commands ---------------------------------------------------------
  void DoAddImage();
  /// Loads `file` through loader `loaderIndex` as a new node, with the add
  /// command's status texts. Returns the node's index, or -1 with nothing
  /// left behind (a failed load removes the node it appended).
  int LoadImageFile(int loaderIndex, const std::string& file);
  /// Loads several files, one progress bar over the set, and returns the new
  /// nodes in order (the files that failed leave none). loaderIndex -1: each
  /// file through the loader whose mask names it.
  std::vector<int> LoadImageFiles(const std::vector<std::string>& files, int loaderIndex);
  /// LoadImageFiles, then the new nodes laid out in rows from board point
  /// (x, y) with the first one centred there.
  void AddImageFiles(const std::vector<std::string>& files, int loaderIndex, int x, int y);
  /// Escape: leaves combine mode and cancels the placing of new nodes.
  void DoCancel();
  /// Home: scrolls the board so that all nodes are in view (their top-left
  /// corner first when they do not fit).
  void DoShowAllNodes();
  /// Leaves combine mode; the idle text comes back.
  void EndCombineMode();
  /// Chain edits of the node under the pointer (the node menu) or of any
  /// node (the layers window): remove entry k, move entry k to `to`.
  bool RemoveChainEntry(int image, int k);
  bool MoveChainEntry(int image, int k, int to);
  void DoDeleteImage();
  void DoImageCombine();
  void DoCombineSelected();
  void DoViewFullImage();
  void DoRestoreImage();
  void DoExportImage();
  /// Applies the filter whose registry index is the Tag (data) of `sender`, a
  /// "Фильтры" item, to every selected node; anything else does nothing.
  void DoApplyFilter(QObject* sender);
  void DoFiltersSetup();
  void mnuPopup2Click();
  void DoSwitchShowGrid();
  void DoSampleSize1();
  void DoSampleSize2();
  void DoSampleSize3();
  void DoSampleSize4();
  void DoSampleSize5();
  void DoSampleSize6();

  // ---- board events ----------------------------------------------------------
  void DoMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void DoMouseMove(Qt::KeyboardModifiers shift, int x, int y);
  void DoMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void DoDblClick();
  void DoResize();
  void DoPaint();
  /// Files dropped at client point (x, y) of the board.
  void DoFilesDropped(const std::vector<std::string>& files, int x, int y);

  /// Arms DelayTimer: 4000 ms, running.
  void ArmDelayTimer();
  /// The path of the help page: beside the program, else the installed one.
  static std::string HelpFilePath();

  // ---- HostWindow (services entries 40 to 47) ----------------------------------
  void* MainWindowHandle() override;
  void* BoardWindowHandle() override;
  void RefreshBoard() override;
  void ShowProgress(bool visible) override;
  void SetProgressMin(int value) override;
  void SetProgressMax(int value) override;
  void SetProgressPosition(int value) override;
  void ShowStatus(const std::string& text, int delayMs) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // ToolWindowFactory: the layers and combine windows beside a node.
  void ShowLayers(MvServices* services, int image, QPoint screen) override;
  void ShowCombine(MvServices* services, int image, QPoint screen) override;

  void BuildLayout();
  void BuildMenus();
  void BuildStrips();
  void FillFilterMenu();
  /// The popup's chain submenus for node `image`.
  void FillChainMenus(int image);
  void SetSampleSize(int item, int width, int height);
  /// Deselects every selected node after the second (index order); returns
  /// the selected indices that remain.
  std::vector<int> KeepTwoSelected();
  std::vector<int> SelectedImages();
  /// Removes every loader, then every filter, from the registry.
  void RemoveAllPlugins();
  bool SaveProjectTo(const std::string& path);
  /// Save as: false when cancelled or failed.
  bool SaveAs();
  /// Save (through SaveAs when unnamed): true when the project was written.
  bool Save();
  /// The board was changed by an undo or redo: repaint and update the actions.
  void SchemeChanged();

  /// Writes or removes the recovery copy after a change, and arms the
  /// timer for a change that is not in the copy yet.
  void KeepRecoveryCopy();
  /// At the first show: a board left by a program that ended uncleanly is
  /// offered back.
  void OfferRecovery();

  std::unique_ptr<Session> session_;
  std::unique_ptr<SessionRecovery> recovery_;
  QTimer* recoveryTimer_ = nullptr;  // owned through the QObject tree
  /// The positions of the nodes at the press that may start a drag; one
  /// history step is recorded at the release.
  std::vector<std::pair<int, int>> pressPositions_;
  bool pressTracked_ = false;
  bool loadersMissing_ = false;  // the start found no loader
  bool projectOpened_ = false;   // a project was opened since

  /// Before a change of the status text or progress: true when the strip is
  /// held until the next frame (its updates off), false when a frame is due.
  bool HoldStatusStrip();
  /// Puts a progress value and a status text that wait for the next frame in.
  void FlushProgress();
  /// Turns the strip's updates back on: one repaint with what it holds now.
  void ShowStatusFrame();

  MenuStyle* menuStyle_ = nullptr;  // owned through the QObject tree
  QTimer* ProgressRepaint = nullptr;  // single shot: the next frame of the status strip
  QElapsedTimer progressFrame_;       // since the strip was last repainted
  std::optional<int> pendingProgress_;  // a position waiting for the next frame
  std::optional<std::string> pendingText_;  // a status text waiting for the next frame
  /// Sets the status line's text now (and drops one waiting for its frame).
  void SetInformation(const QString& text);
  bool shown_ = false;
  SystemColours colours_;
};

}  // namespace mv
