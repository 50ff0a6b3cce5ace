#include "MainFrm.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <filesystem>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include "AboutFrm.h"
#include "AppIcon.h"
#include "AppInfo.h"
#include "BoardSurface.h"
#include "CombineFrm.h"
#include "ExportOptionsFrm.h"
#include "HelpFrm.h"
#include "ImageViewFrm.h"
#include "LayersFrm.h"
#include "LargeImage.h"
#include "LoaderCalls.h"
#include "MenuStyle.h"
#include "PluginInfoFrm.h"
#include "Placement.h"
#include "PluginManager.h"
#include "ProgramFiles.h"
#include "QtText.h"
#include "Recovery.h"
#include "RecoveryCopy.h"
#include "SchemeController.h"
#include "SchemeManager.h"
#include "Session.h"

namespace mv {

namespace {

constexpr int kStatusDelayMs = 4000;
// The status strip (text and progress bar) is repainted at most once per this
// many milliseconds.
constexpr qint64 kProgressFrameMs = 33;

const char* const kNoLoaderWarning =
    "Ни один плагин-загрузчик изображения не был найден! \n"
    "Проверьте наличие в папке Plugins плагинов, отвечающие за загрузку изображений!";
const char* const kNoFilterWarning =
    "Ни один плагин-фильтр не был найден! \n"
    "Проверьте наличие в папке Plugins плагинов, отвечающие за фильтрацию изображений!";
const char* const kRecoveryQuestion = "Восстановить несохранённую схему?";
const char* const kDeleteQuestion =
    "Вы действительно хотите удалить выделенные изображения?\n"
    "Изображения, которые зависят от удаляемых тоже будут удалены!";
const char* const kProjectFilter = "Marvolen Project (*.mvl)|*.mvl|Все файлы (*.*)|*.*";
const char* const kSaveChangesQuestion = "Сохранить изменения в проекте?";
const char* const kUndone = "Отменено: ";
const char* const kRedone = "Повторено: ";

// How long a note of what a loaded file lost stays in the status line.
constexpr int kLossDelayMs = 8000;

// Escape, wherever the focus is, while a loader writes: the loader learns of
// it at its next progress report, which is also when the key is read.
class CancelOnEscape final : public QObject {
 public:
  CancelOnEscape() { qApp->installEventFilter(this); }
  ~CancelOnEscape() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      exporting::RequestCancel();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// ---- plain helpers ---------------------------------------------------------------

void PaintStripGradient(Bitmap& target, MvPixel top, MvPixel bottom) {
  const int w = target.Width(), h = target.Height();
  if (h <= 0) return;
  Canvas canvas(target);
  for (int y = 0; y < h; ++y) {
    MvPixel colour = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int c0 = static_cast<int>((top >> shift) & 0xFF), c1 = static_cast<int>((bottom >> shift) & 0xFF);
      const int v = c0 - ((c0 - c1) * y) / h;
      colour |= static_cast<MvPixel>(v & 0xFF) << shift;
    }
    canvas.PenColour = colour;
    canvas.Line(0, y, w, y);
  }
}

int LoaderFilter::LoaderAt(int filterIndex) const {
  if (filterIndex < 1 || filterIndex > static_cast<int>(Loaders.size())) return -1;
  return Loaders[filterIndex - 1];
}

LoaderFilter BuildLoaderFilter(TPluginManager& registry, bool forSave) {
  LoaderFilter out;
  for (int i = 0; i < registry.GetLoaderCount(); ++i) {
    MvLoader* loader = registry.GetLoader(i);
    if (!(forSave ? loader->CanSave() : loader->CanLoad())) continue;
    if (!out.Filter.empty()) out.Filter += '|';
    out.Filter += Cp1251ToUtf8(loader->GetName()) + '|' + Cp1251ToUtf8(loader->GetFileMask());
    out.Loaders.push_back(i);
  }
  return out;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

/// `name` matches `pattern`, where '*' stands for any run of characters and
/// '?' for one; both lowered by the caller.
bool Matches(const std::string& pattern, const std::string& name) {
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

int LoaderForFile(TPluginManager& registry, const std::string& file) {
  const std::string name = Lower(std::filesystem::path(file).filename().string());
  for (int i = 0; i < registry.GetLoaderCount(); ++i) {
    MvLoader* loader = registry.GetLoader(i);
    if (!loader->CanLoad()) continue;
    std::stringstream masks(Lower(Cp1251ToUtf8(loader->GetFileMask())));
    std::string pattern;
    while (std::getline(masks, pattern, ';')) {
      pattern.erase(0, pattern.find_first_not_of(' '));
      pattern.erase(pattern.find_last_not_of(' ') + 1);
      if (!pattern.empty() && Matches(pattern, name)) return i;
    }
  }
  return -1;
}

// ---- start-up --------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent, const std::string& pluginFolder) : QMainWindow(parent) {
  // 1. The window from its layout.
  WindowFont.name = "Tahoma";
  WindowFont.pixelHeight = 11;
  colours_ = CurrentSystemColours();
  BuildMenus();
  BuildLayout();
  OpenDialog.title = "Добавить изображение...";
  OpenDialogMVL.title = "Открыть проект...";
  OpenDialogMVL.filter = kProjectFilter;
  SaveDialogMVL.title = "Сохранить проект...";
  SaveDialogMVL.defaultExtension = "mvl";
  SaveDialogMVL.filter = kProjectFilter;

  // 2, 3.
  ProjectFileName.clear();
  HelpPage = HelpFilePath();
  setWindowTitle(QString::fromUtf8(kApplicationTitle));

  // The session: the services table, the registry with it (every plug-in's
  // PluginEntry receives the table, and the status and progress entries may
  // be used while the folder loads), the model and the edit history.
  session_ = std::make_unique<Session>(this);
  Services = session_->Services();
  PluginManager = &session_->Registry();
  // Our loaders' optional calls, handed over as each library loads: cancel,
  // and what a loaded file lost, which the status line shows.
  PluginManager->LoaderCalls = exporting::LoaderCalls();
  exporting::SetLossHandler([this](const std::string& text) { ShowStatus(text, kLossDelayMs); });
  if (pluginFolder.empty())
    session_->LoadPlugins();
  else
    session_->LoadPluginsFrom(pluginFolder);
  SchemeManager = &session_->Scheme();
  // A modified board is copied aside now and then, so that a crash does not lose it.
  recovery_ = std::make_unique<SessionRecovery>(*session_, StateFolder());
  recoveryTimer_ = new QTimer(this);
  recoveryTimer_->setSingleShot(true);
  connect(recoveryTimer_, &QTimer::timeout, this, [this] { KeepRecoveryCopy(); });

  // 7, 8: the view with the popup; the board is its drawing surface.
  SchemeView = new TSchemeView;
  SchemeView->PopupMenu = ItemPopupMenu;
  SchemeView->ToolWindows = this;
  BoardCanvas* boardCanvas = sbScrollBox;

  // 9, 10: the notifications first, because SetManager copies them into the model.
  SchemeController = new TSchemeController;
  SchemeController->OnProgressMin = [this](int v) { DoProgressMin(v); };
  SchemeController->OnProgressMax = [this](int v) { DoProgressMax(v); };
  SchemeController->OnProgressPosition = [this](int v) { DoProgressPosition(v); };
  SchemeController->OnProgressVisible = [this](bool v) { DoProgressVisible(v); };
  SchemeController->OnStatusText = [this](const std::string& t) { DoStatusText(t); };
  SchemeController->SetView(SchemeView);
  SchemeController->SetManager(SchemeManager);
  SchemeController->SetCanvas(boardCanvas);

  // 11, 12.
  BuildStrips();

  // 13.
  FillFilterMenu();
  UpdateActions();
}

TMainForm::~TMainForm() {
  // A window destroyed in an orderly way is no crash: nothing to recover.
  if (recovery_) recovery_->Discard();
  // Plug-ins still registered (the window was destroyed without closing) are
  // finalised and deleted here, while the window can still take their reports.
  session_->Close();
  exporting::SetLossHandler(nullptr);
  if (SchemeView) SchemeView->Canvas = nullptr;
  delete SchemeController;
  delete SchemeView;
  session_.reset();
}

void TMainForm::BuildLayout() {

  auto* client = new QWidget(this);
  client->setObjectName("MainFormClient");
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  PTools = new QWidget(client);
  PTools->setObjectName("PTools");
  PTools->setFixedHeight(42);
  auto* toolsFill = new QHBoxLayout(PTools);
  toolsFill->setContentsMargins(0, 0, 0, 0);
  imTools = new QLabel(PTools);
  imTools->setObjectName("imTools");
  imTools->setScaledContents(true);
  imTools->setMinimumSize(1, 1);
  toolsFill->addWidget(imTools);
  column->addWidget(PTools);

  sbScrollBox = new BoardSurface(client);
  sbScrollBox->setObjectName("sbScrollBox");
  sbScrollBox->setAutoFillBackground(true);
  QPalette boardPalette = sbScrollBox->palette();
  boardPalette.setColor(QPalette::Window, QColorFromPixel(colours_.Window));
  sbScrollBox->setPalette(boardPalette);
  sbScrollBox->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) { DoMouseDown(b, s, x, y); };
  sbScrollBox->OnMouseMove = [this](Qt::KeyboardModifiers s, int x, int y) { DoMouseMove(s, x, y); };
  sbScrollBox->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) { DoMouseUp(b, s, x, y); };
  sbScrollBox->OnDoubleClick = [this] { DoDblClick(); };
  sbScrollBox->OnResized = [this] { DoResize(); };
  sbScrollBox->OnScrolled = [this] { DoResize(); };
  sbScrollBox->OnFilesDropped = [this](const std::vector<std::string>& files, int x, int y) {
    DoFilesDropped(files, x, y);
  };
  column->addWidget(sbScrollBox, 1);

  PStatusBar = new QWidget(client);
  PStatusBar->setObjectName("PStatusBar");
  PStatusBar->setFixedHeight(21);
  auto* statusRow = new QHBoxLayout(PStatusBar);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(0);
  imStatusBar = new QLabel(PStatusBar);
  imStatusBar->setObjectName("imStatusBar");
  imStatusBar->setScaledContents(true);
  imStatusBar->setMinimumSize(1, 1);
  statusRow->addWidget(imStatusBar, 1);
  ProgressBar = new QProgressBar(PStatusBar);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setFixedWidth(200);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(50);
  ProgressBar->setTextVisible(false);
  statusRow->addWidget(ProgressBar);
  // The label lies over the strip and under the progress bar.
  InformationLabel = new QLabel(QString::fromUtf8(kIdleText), PStatusBar);
  // The status line shows file names and plug-in texts: never as markup.
  InformationLabel->setTextFormat(Qt::PlainText);
  InformationLabel->setObjectName("InformationLabel");
  InformationLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A fixed size: a new text then invalidates no layout.
  InformationLabel->move(8, 4);
  InformationLabel->setFixedSize(2000, 15);
  InformationLabel->raise();
  ProgressBar->raise();
  column->addWidget(PStatusBar);

  setCentralWidget(client);

  // Laid out as 632 pixels of client width (the strips are made at that size).
  resize(632, 453);
  client->resize(632, 453 - menuBar()->sizeHint().height());
  column->activate();
  toolsFill->activate();
  statusRow->activate();
  ProgressBar->hide();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }

  ProgressRepaint = new QTimer(this);
  ProgressRepaint->setSingleShot(true);
  connect(ProgressRepaint, &QTimer::timeout, this, [this] { ShowStatusFrame(); });

  DelayTimer = new QTimer(this);
  DelayTimer->setObjectName("DelayTimer");
  DelayTimer->setInterval(1000);
  connect(DelayTimer, &QTimer::timeout, this, [this] { DoRestoreInformationLabel(); });
  DelayTimer->start();
}

void TMainForm::BuildMenus() {
  setObjectName("MainForm");
  setFont(WindowFont.ToQFont());
  setWindowIcon(ApplicationIcon());
  menuStyle_ = new MenuStyle(WindowFont);
  menuStyle_->setParent(this);

  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  MainMenu->setFont(WindowFont.ToQFont());
  MainMenu->setStyle(menuStyle_);
  MainMenu->setNativeMenuBar(false);  // a desktop-wide menu bar would not draw our items
  setMenuBar(MainMenu);

  auto menu = [this](QWidget* parent, const char* name, const char* caption, QAction*& item) {
    auto* m = new QMenu(QString::fromUtf8(caption), parent);
    m->setObjectName(name);
    m->setStyle(menuStyle_);
    m->setFont(WindowFont.ToQFont());
    item = m->menuAction();
    item->setObjectName(name);
    return m;
  };
  auto action = [this](QMenu* parent, const char* name, const char* caption, const QKeySequence& key, bool measured,
                       void (TMainForm::*handler)()) {
    auto* a = new QAction(QString::fromUtf8(caption), parent);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    MenuStyle::SetMeasured(a, measured);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    parent->addAction(a);
    return a;
  };
  auto separator = [](QMenu* parent, const char* name) {
    QAction* a = parent->addSeparator();
    a->setObjectName(name);
    return a;
  };

  mnuFile = menu(MainMenu, "N1", "&Файл", N1);
  N3 = action(mnuFile, "N3", "&Новый", QKeySequence(Qt::CTRL | Qt::Key_N), true, &TMainForm::DoNewProject);
  N2 = action(mnuFile, "N2", "&Открыть...", QKeySequence(Qt::CTRL | Qt::Key_O), true, &TMainForm::DoOpenProject);
  N4 = action(mnuFile, "N4", "&Сохранить", QKeySequence(Qt::CTRL | Qt::Key_S), true, &TMainForm::N4Click);
  N5 = action(mnuFile, "N5", "Сохранить к&ак...", {}, true, &TMainForm::DoSaveAs);
  N6 = separator(mnuFile, "N6");
  N7 = action(mnuFile, "N7", "&Выход", QKeySequence(Qt::ALT | Qt::Key_F4), true, &TMainForm::DoExitApplication);
  MainMenu->addMenu(mnuFile);

  mnuScheme = menu(MainMenu, "N8", "Схема", N8);
  mnuUndo = action(mnuScheme, "mnuUndo", "Отменить", QKeySequence(Qt::CTRL | Qt::Key_Z), true, &TMainForm::DoUndo);
  mnuRedo = action(mnuScheme, "mnuRedo", "Повторить", QKeySequence(Qt::CTRL | Qt::Key_Y), true, &TMainForm::DoRedo);
  mnuRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
  mnuUndoBreak = separator(mnuScheme, "mnuUndoBreak");
  N15 = action(mnuScheme, "N15", "Отображать сетку", {}, false, &TMainForm::DoSwitchShowGrid);
  N15->setCheckable(true);
  N16 = separator(mnuScheme, "N16");
  mnuSampleSize = menu(mnuScheme, "N17", "Размер образца", N17);
  static const struct {
    const char* name;
    const char* caption;
    void (TMainForm::*handler)();
  } kSampleItems[6] = {
      {"mnuSampleView1", "Стандарт 160x120", &TMainForm::DoSampleSize1},
      {"mnuSampleView2", "Стандарт 320x240", &TMainForm::DoSampleSize6},
      {"mnuSampleView3", "Стандарт 64x64", &TMainForm::DoSampleSize2},
      {"mnuSampleView4", "Стандарт 128x128", &TMainForm::DoSampleSize3},
      {"mnuSampleView5", "Стандарт 256x256", &TMainForm::DoSampleSize4},
      {"mnuSampleView6", "Стандарт 512x512", &TMainForm::DoSampleSize5},
  };
  for (int i = 0; i < 6; ++i) {
    mnuSampleView[i] = action(mnuSampleSize, kSampleItems[i].name, kSampleItems[i].caption, {}, false,
                              kSampleItems[i].handler);
    mnuSampleView[i]->setCheckable(true);
  }
  mnuSampleView[0]->setChecked(true);
  mnuScheme->addMenu(mnuSampleSize);
  N14 = separator(mnuScheme, "N14");
  N9 = action(mnuScheme, "N9", "Добавить изображение...", QKeySequence(Qt::Key_Insert), true, &TMainForm::DoAddImage);
  N10 = action(mnuScheme, "N10", "Удалить изображение", QKeySequence(Qt::Key_Delete), true, &TMainForm::DoDeleteImage);
  N11 = separator(mnuScheme, "N11");
  N12 = action(mnuScheme, "N12", "Сложение изображений", {}, true, &TMainForm::DoImageCombine);
  MainMenu->addMenu(mnuScheme);

  mnuSample = menu(MainMenu, "N27", "Образец", N27);
  N28 = action(mnuSample, "N28", "Просмотр изображения", {}, true, &TMainForm::DoViewFullImage);
  N29 = separator(mnuSample, "N29");
  N30 = action(mnuSample, "N30", "Восстановить", {}, true, &TMainForm::DoRestoreImage);
  N31 = separator(mnuSample, "N31");
  N35 = action(mnuSample, "N35", "Сохранить как...", {}, true, &TMainForm::DoExportImage);
  MainMenu->addMenu(mnuSample);

  mnuFilters = menu(MainMenu, "N13", "Фильтры", N13);
  MainMenu->addMenu(mnuFilters);

  mnuHelp = menu(MainMenu, "N23", "Помощь", N23);
  N24 = action(mnuHelp, "N24", "Справка...", QKeySequence(Qt::Key_F1), true, &TMainForm::DoHelp);
  N18 = action(mnuHelp, "N18", "Загруженные плагины...", {}, true, &TMainForm::DoPluginInfo);
  N25 = separator(mnuHelp, "N25");
  N26 = action(mnuHelp, "N26", "О программе...", {}, true, &TMainForm::DoShowAbout);
  MainMenu->addMenu(mnuHelp);

  ItemPopupMenu = new QMenu(this);
  ItemPopupMenu->setObjectName("ItemPopupMenu");
  ItemPopupMenu->setStyle(menuStyle_);
  ItemPopupMenu->setFont(WindowFont.ToQFont());
  mnuPopup1 = action(ItemPopupMenu, "mnuPopup1", "Настройка фильтров...          ", {}, false, &TMainForm::DoFiltersSetup);
  ItemPopupMenu->setDefaultAction(mnuPopup1);
  mnuPopup2 = action(ItemPopupMenu, "mnuPopup2", "Параметры смешивания...", {}, false, &TMainForm::mnuPopup2Click);
  mnuPopupBreak1 = separator(ItemPopupMenu, "mnuPopupBreak1");
  mnuPopup3 = action(ItemPopupMenu, "mnuPopup3", "Просмотр изображения          ", {}, false, &TMainForm::DoViewFullImage);
  mnuPopupBreak2 = separator(ItemPopupMenu, "mnuPopupBreak2");
  mnuPopup4 = action(ItemPopupMenu, "mnuPopup4", "Восстановить          ", {}, false, &TMainForm::DoRestoreImage);
  auto chainMenu = [&](const char* name, const char* caption) {
    auto* m = new QMenu(QString::fromUtf8(caption), ItemPopupMenu);
    m->setObjectName(name);
    m->setStyle(menuStyle_);
    m->setFont(WindowFont.ToQFont());
    m->menuAction()->setObjectName(name);
    ItemPopupMenu->addMenu(m);
    return m;
  };
  mnuChainRemove = chainMenu("mnuChainRemove", "Удалить фильтр");
  mnuChainEarlier = chainMenu("mnuChainEarlier", "Переместить фильтр выше");
  mnuChainLater = chainMenu("mnuChainLater", "Переместить фильтр ниже");
  mnuPopupBreak3 = separator(ItemPopupMenu, "mnuPopupBreak3");
  mnuPopup5 = action(ItemPopupMenu, "mnuPopup5", "Удалить          ", {}, false, &TMainForm::DoDeleteImage);
  mnuPopupBreak4 = separator(ItemPopupMenu, "mnuPopupBreak4");
  mnuPopup7 = action(ItemPopupMenu, "mnuPopup7", "Сохранить как...          ", {}, false, &TMainForm::DoExportImage);

  // Board keys that belong to no menu.
  actCancel = new QAction(this);
  actCancel->setObjectName("actCancel");
  actCancel->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(actCancel, &QAction::triggered, this, [this] { DoCancel(); });
  addAction(actCancel);
  actShowAll = new QAction(this);
  actShowAll->setObjectName("actShowAll");
  actShowAll->setShortcut(QKeySequence(Qt::Key_Home));
  connect(actShowAll, &QAction::triggered, this, [this] { DoShowAllNodes(); });
  addAction(actShowAll);
}

void TMainForm::FillChainMenus(int image) {
  for (QMenu* m : {mnuChainRemove, mnuChainEarlier, mnuChainLater}) m->clear();
  const int length = SchemeManager->GetChainLength(image);
  for (int k = 0; k < length; ++k) {
    // The filter's display name, or its identifier when it is not loaded.
    const std::string id = SchemeManager->GetFilterIdentifier(image, k);
    QString name = FromCp1251(id);
    for (int f = 0; f < PluginManager->GetFilterCount(); ++f)
      if (PluginManager->GetFilter(f)->GetIdentifier() == id) {
        name = FromCp1251(PluginManager->GetFilter(f)->GetName());
        break;
      }
    const QString caption = QString("%1. %2").arg(k + 1).arg(name);
    auto add = [&](QMenu* menu, std::function<void()> command) {
      QAction* item = menu->addAction(caption);
      connect(item, &QAction::triggered, this, std::move(command));
    };
    add(mnuChainRemove, [this, image, k] { RemoveChainEntry(image, k); });
    if (k > 0) add(mnuChainEarlier, [this, image, k] { MoveChainEntry(image, k, k - 1); });
    if (k + 1 < length) add(mnuChainLater, [this, image, k] { MoveChainEntry(image, k, k + 1); });
  }
  mnuChainRemove->menuAction()->setEnabled(length > 0);
  mnuChainEarlier->menuAction()->setEnabled(length > 1);
  mnuChainLater->menuAction()->setEnabled(length > 1);
}

void TMainForm::BuildStrips() {
  for (QLabel* strip : {imTools, imStatusBar}) {
    Bitmap picture(strip->width(), strip->height());
    PaintStripGradient(picture, colours_.BtnFace, colours_.BtnShadow);
    strip->setPixmap(QPixmap::fromImage(picture.ToImage()));
  }
}

void TMainForm::FillFilterMenu() {
  for (int i = 0; i < PluginManager->GetFilterCount(); ++i) {
    auto* item = new QAction(FromCp1251(PluginManager->GetFilter(i)->GetName()), mnuFilters);
    item->setData(i);  // the Tag: DoApplyFilter finds the filter by it alone
    MenuStyle::SetMeasured(item, true);
    connect(item, &QAction::triggered, this, [this, item] { DoApplyFilter(item); });
    mnuFilters->addAction(item);
  }
}

// ---- lifecycle -----------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::FormShow() {
  if (PluginManager->GetLoaderCount() == 0) {
    CurrentPrompts().ShowMessage(kNoLoaderWarning, MessageIcon::Warning);
    loadersMissing_ = true;
    UpdateActions();
  }
  if (PluginManager->GetFilterCount() == 0) CurrentPrompts().ShowMessage(kNoFilterWarning, MessageIcon::Warning);
  OfferRecovery();
}

void TMainForm::OfferRecovery() {
  // The newest copy is offered; older ones wait for the next start.
  const std::vector<std::string> orphans = RecoveryCopy::Orphans(StateFolder());
  if (orphans.empty()) return;
  const std::string& copy = orphans.back();
  if (CurrentPrompts().ShowMessage(kRecoveryQuestion, MessageIcon::Question, MessageButtons::YesNo) ==
      MessageResult::Yes) {
    if (!session_->OpenRecovered(copy)) {
      // The copy stays: it may open once a missing plug-in is back.
      CurrentPrompts().ShowMessage("При загрузке проекта произошла ошибка!", MessageIcon::Error);
      DoProgressVisible(false);
      DoStatusText(std::string());
      return;
    }
    projectOpened_ = true;
    ProjectFileName.clear();
    SchemeChanged();
  }
  ::unlink(copy.c_str());
}

void TMainForm::KeepRecoveryCopy() {
  if (!recovery_ || session_->Closed()) return;
  const long long due = recovery_->Changed();
  if (due >= 0)
    recoveryTimer_->start(static_cast<int>(due));
  else
    recoveryTimer_->stop();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closed once only: a second close event (the application quitting) finds
  // nothing left to ask about.
  if (!session_->Closed() && !ConfirmDiscard()) {
    event->ignore();
    return;
  }
  DoCloseForm();
  event->accept();
}

void TMainForm::DoCloseForm() {
  recoveryTimer_->stop();
  recovery_->Discard();
  while (!mnuFilters->actions().isEmpty()) delete mnuFilters->actions().first();
  RemoveAllPlugins();
  setAttribute(Qt::WA_DeleteOnClose, true);
}

void TMainForm::RemoveAllPlugins() {
  // The session's one teardown: every plug-in finalised and deleted exactly
  // once, whatever its Finalize throws or answers.
  session_->Close();
}

void TMainForm::DoExitApplication() {
  if (close()) QCoreApplication::quit();
}

void TMainForm::paintEvent(QPaintEvent* event) {
  // Only the window's own frame and strips. The board keeps its last picture
  // and repaints from it: the picture is rendered when the scheme or the view
  // changes, never because a menu closed or the progress bar moved over the
  // window.
  QMainWindow::paintEvent(event);
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) DoResize();
}

// ---- notifications -----------------------------------------------------------------

void TMainForm::DoProgressMin(int value) { ProgressBar->setMinimum(value); }
void TMainForm::DoProgressMax(int value) { ProgressBar->setMaximum(value); }
void TMainForm::DoProgressPosition(int value) {
  // Setting a progress bar's value is not cheap (it works out whether to
  // repaint from the style), and the reader reports once per row: between
  // frames the value waits and goes in with the next frame, or as soon as
  // the bar is shown or hidden.
  if (HoldStatusStrip()) {
    pendingProgress_ = value;
    return;
  }
  pendingProgress_.reset();
  ProgressBar->setValue(value);
}

void TMainForm::DoProgressVisible(bool visible) {
  FlushProgress();
  if (!visible) ShowStatusFrame();
  ProgressBar->setVisible(visible);
}

void TMainForm::DoStatusText(const std::string& text) {
  // Like the progress bar, a text between frames waits for the next one (a
  // label's new text is measured and laid out, and the reader sends one per
  // node); the idle text that ends an operation goes in at once.
  if (HoldStatusStrip() && !text.empty()) {
    pendingText_ = text;
    return;
  }
  SetInformation(QString::fromStdString(text.empty() ? std::string(kIdleText) : text));
}

void TMainForm::SetInformation(const QString& text) {
  pendingText_.reset();  // a text set now outdates one waiting for its frame
  InformationLabel->setText(text);
}

bool TMainForm::HoldStatusStrip() {
  // The strip (text and progress bar) is repainted at most every
  // kProgressFrameMs. Between frames its updates are off, and a timer turns
  // them back on (one repaint) when the frame is due, so a report per row or
  // per node costs a repaint only some 30 times a second. While the timer
  // runs the strip is held already and nothing needs looking up, not even the
  // clock: the strip is painted only when events are processed, and then the
  // timer shows the frame that is due.
  if (ProgressRepaint->isActive()) return true;
  if (!progressFrame_.isValid() || progressFrame_.elapsed() >= kProgressFrameMs) {
    ShowStatusFrame();
    return false;
  }
  PStatusBar->setUpdatesEnabled(false);
  ProgressRepaint->start(static_cast<int>(std::max<qint64>(1, kProgressFrameMs - progressFrame_.elapsed())));
  return true;
}

void TMainForm::FlushProgress() {
  if (pendingText_) SetInformation(QString::fromStdString(*pendingText_));
  if (!pendingProgress_) return;
  const int value = *pendingProgress_;
  pendingProgress_.reset();
  ProgressBar->setValue(value);
}

void TMainForm::ShowStatusFrame() {
  ProgressRepaint->stop();
  FlushProgress();
  PStatusBar->setUpdatesEnabled(true);  // schedules the one repaint
  progressFrame_.start();
}

void TMainForm::DoRestoreInformationLabel() {
  SetInformation(QString::fromUtf8(kIdleText));
  DelayTimer->stop();
}

void TMainForm::ArmDelayTimer() {
  DelayTimer->setInterval(kStatusDelayMs);
  DelayTimer->start();
}

// ---- HostWindow ------------------------------------------------------------------

void* TMainForm::MainWindowHandle() { return static_cast<QWidget*>(this); }
void* TMainForm::BoardWindowHandle() { return static_cast<QWidget*>(sbScrollBox); }

void TMainForm::RefreshBoard() {
  DoResize();
  DoPaint();
}

void TMainForm::ShowProgress(bool visible) { DoProgressVisible(visible); }
void TMainForm::SetProgressMin(int value) { DoProgressMin(value); }
void TMainForm::SetProgressMax(int value) { DoProgressMax(value); }
void TMainForm::SetProgressPosition(int value) { DoProgressPosition(value); }

void TMainForm::ShowStatus(const std::string& text, int delayMs) {
  SetInformation(QString::fromStdString(text));
  if (delayMs != -1) {
    DelayTimer->setInterval(std::max(0, delayMs));
    DelayTimer->start();
  }
}

// ---- project and application commands -------------------------------------------------

void TMainForm::DoNewProject() {
  if (!ConfirmDiscard()) return;
  EndCombineMode();
  SchemeView->CancelPlacing();  // the node being placed goes with the old board
  session_->New();
  SchemeController->ImagesDeleted();
  ProjectFileName.clear();
  UpdateActions();
}

void TMainForm::DoOpenProject() {
  EndCombineMode();
  if (!ConfirmDiscard()) return;
  OpenDialogMVL.folder = FolderOf(ProjectFileName);  // the current project's, if any
  if (!CurrentPrompts().OpenFileDialog(OpenDialogMVL)) return;
  OpenProjectFile(OpenDialogMVL.fileName);
}

bool TMainForm::OpenProjectFile(const std::string& path) {
  EndCombineMode();
  SchemeView->CancelPlacing();  // the node being placed goes with the old board
  // The file is read into a scheme built aside: a failure leaves the board,
  // the project's path and the history as they were.
  const bool opened = session_->Open(path);
  if (opened) {
    ProjectFileName = path;
    projectOpened_ = true;  // the view command comes back even without loaders
  } else {
    CurrentPrompts().ShowMessage("При загрузке проекта произошла ошибка!", MessageIcon::Error);
    DoProgressVisible(false);
    DoStatusText(std::string());
  }
  SchemeController->Paint();
  UpdateActions();
  return opened;
}

void TMainForm::OpenFiles(const std::vector<std::string>& files, int x, int y) {
  if (files.empty()) return;
  if (files.size() == 1 && Lower(std::filesystem::path(files.front()).extension().string()) == ".mvl") {
    // The board is replaced: the question on unsaved changes comes first.
    if (ConfirmDiscard()) OpenProjectFile(files.front());
    return;
  }
  AddImageFiles(files, -1, x, y);
}

void TMainForm::DoFilesDropped(const std::vector<std::string>& files, int x, int y) {
  OpenFiles(files, SchemeView->ViewRect.Left + x, SchemeView->ViewRect.Top + y);
}

bool TMainForm::SaveProjectTo(const std::string& path) {
  const bool saved = session_->Save(path);
  if (!saved) CurrentPrompts().ShowMessage("Не удалось сохранить проект!", MessageIcon::Error);
  KeepRecoveryCopy();  // a saved board needs no recovery copy
  SchemeController->Paint();
  return saved;
}

bool TMainForm::SaveAs() {
  SaveDialogMVL.fileName = ProjectFileName;
  SaveDialogMVL.folder = FolderOf(ProjectFileName);
  if (!CurrentPrompts().SaveFileDialog(SaveDialogMVL)) return false;
  const std::string path = SaveDialogMVL.fileName;
  // The path becomes the project's only when the project is really there.
  if (!SaveProjectTo(path)) return false;
  ProjectFileName = path;
  return true;
}

bool TMainForm::Save() {
  if (ProjectFileName.empty()) return SaveAs();
  return SaveProjectTo(ProjectFileName);
}

void TMainForm::DoSaveAs() { SaveAs(); }

void TMainForm::N4Click() { Save(); }

bool TMainForm::ConfirmDiscard() {
  if (!session_->Modified()) return true;
  switch (CurrentPrompts().ShowMessage(kSaveChangesQuestion, MessageIcon::Question, MessageButtons::YesNoCancel,
                                       static_cast<QWidget*>(this))) {
    case MessageResult::Yes:
      return Save();
    case MessageResult::No:
      return true;
    default:
      return false;
  }
}

void TMainForm::DoUndo() {
  std::string caption;
  if (!session_->Undo(&caption)) return;
  SetInformation(QString::fromStdString(kUndone + caption));
  ArmDelayTimer();
  SchemeChanged();
}

void TMainForm::DoRedo() {
  std::string caption;
  if (!session_->Redo(&caption)) return;
  SetInformation(QString::fromStdString(kRedone + caption));
  ArmDelayTimer();
  SchemeChanged();
}

void TMainForm::SchemeChanged() {
  SchemeController->ImagesDeleted();  // indices may have moved: a full repaint
  UpdateActions();
}

void TMainForm::UpdateActions() {
  if (!session_) return;
  KeepRecoveryCopy();
  mnuUndo->setEnabled(session_->CanUndo());
  mnuRedo->setEnabled(session_->CanRedo());
  // Without loaders nothing can be added or exported; the view command comes
  // back once a project was opened.
  N9->setEnabled(!loadersMissing_);
  N35->setEnabled(!loadersMissing_);
  mnuPopup7->setEnabled(!loadersMissing_);
  N28->setEnabled(!loadersMissing_ || projectOpened_);
  // The node popup follows the node under the pointer (set before a press,
  // which may pop the menu up); with none, it keeps its state.
  const int hot = SchemeView ? SchemeView->GetHotImage() : -1;
  if (hot >= 0 && hot < SchemeManager->GetImageCount()) {
    mnuPopup1->setEnabled(SchemeManager->GetChainLength(hot) > 0);
    mnuPopup2->setEnabled(SchemeManager->IsGenerated(hot));
  }
}

std::string TMainForm::HelpFilePath() { return FindHelpPage(); }

// The desktop's browser first; when the desktop cannot open the page, the
// page is shown in the program's own help window, so F1 always shows help.
void TMainForm::DoHelp() {
  const std::string page = HelpPage;
  if (CurrentPrompts().OpenWithDesktop(page)) return;
  if (!QFileInfo(QString::fromStdString(page)).isFile()) {
    CurrentPrompts().ShowMessage("Файл справки не найден: " + page, MessageIcon::Error);
    return;
  }
  if (!HelpForm) HelpForm = new THelpForm(this);
  HelpForm->ShowPage(page);
  HelpForm->show();
  HelpForm->raise();
  HelpForm->activateWindow();
}

void TMainForm::DoPluginInfo() {
  if (!PluginInfoForm) return;
  PluginInfoForm->FillList();
  PluginInfoForm->exec();
}

void TMainForm::DoShowAbout() {
  if (AboutForm) AboutForm->exec();
}

// ---- node commands ---------------------------------------------------------------

std::vector<int> TMainForm::SelectedImages() {
  std::vector<int> selected;
  for (int i = 0; i < SchemeManager->GetImageCount(); ++i)
    if (SchemeManager->GetSelected(i)) selected.push_back(i);
  return selected;
}

std::vector<int> TMainForm::KeepTwoSelected() {
  std::vector<int> kept;
  for (int i = 0; i < SchemeManager->GetImageCount(); ++i) {
    if (!SchemeManager->GetSelected(i)) continue;
    if (kept.size() < 2)
      kept.push_back(i);
    else
      SchemeManager->SetSelected(i, false);
  }
  return kept;
}

void TMainForm::DoAddImage() {
  const LoaderFilter filter = BuildLoaderFilter(*PluginManager, false);
  OpenDialog.filter = filter.Filter;
  OpenDialog.multiple = true;
  if (!CurrentPrompts().OpenFileDialog(OpenDialog)) return;
  const int loaderIndex = filter.LoaderAt(OpenDialog.filterIndex);
  if (loaderIndex < 0) return;  // no loader behind the chosen entry
  std::vector<std::string> files = OpenDialog.fileNames;
  if (files.empty()) files.push_back(OpenDialog.fileName);
  // The first new node follows the pointer until the user drops it; the
  // others then go in rows from that point.
  const std::vector<int> added =
      files.size() == 1 ? std::vector<int>{LoadImageFile(loaderIndex, files.front())} : LoadImageFiles(files, loaderIndex);
  UpdateActions();
  if (added.empty() || added.front() < 0) return;
  SchemeView->PlacingFollowers.assign(added.begin() + 1, added.end());
  SchemeController->ImageAdded(added.front());
}

int TMainForm::LoadImageFile(int loaderIndex, const std::string& file) {
  SetInformation(QString::fromStdString("Загрузка " + file));
  int n = -1;
  std::error_code error;
  // An image above 100 megapixels is added only when the user agrees; the
  // question comes when the loader sizes the node, before any pixel is made.
  LargeImageGate gate(CurrentPrompts());
  // A dropped or given name that is gone never reaches a loader; without a
  // loader (no mask names the file) it is refused as the add command refuses
  // a file its loader does not take.
  const AddResult result = !std::filesystem::is_regular_file(file, error) ? AddResult::NoSuchFile
                           : loaderIndex < 0                                ? AddResult::WrongFormat
                                                                            : session_->AddImageFile(file, loaderIndex, n);
  if (result == AddResult::Added) {
    if (!DelayTimer->isActive()) ArmDelayTimer();
    return n;
  }
  // A failed add leaves nothing behind: no empty node, no step to undo.
  SetInformation(gate.Declined() ? QString() : QString::fromStdString(AddResultText(result)));
  ArmDelayTimer();
  return -1;
}

std::vector<int> TMainForm::LoadImageFiles(const std::vector<std::string>& files, int loaderIndex) {
  std::vector<int> added;
  if (files.empty()) return added;
  DoProgressVisible(true);
  DoProgressMin(0);
  DoProgressMax(static_cast<int>(files.size()));
  DoProgressPosition(0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int loader = loaderIndex >= 0 ? loaderIndex : LoaderForFile(*PluginManager, files[i]);
    // Indices stay valid: an add only appends (a failure removes what it appended).
    const int n = LoadImageFile(loader, files[i]);
    if (n >= 0) added.push_back(n);
    DoProgressPosition(static_cast<int>(i + 1));
    CurrentPrompts().ProcessMessages();
  }
  DoProgressVisible(false);
  return added;
}

void TMainForm::AddImageFiles(const std::vector<std::string>& files, int loaderIndex, int x, int y) {
  const std::vector<int> added = LoadImageFiles(files, loaderIndex);
  // The files that loaded take the places in order, with no gaps.
  const auto places = PlaceInRows(static_cast<int>(added.size()), x - SchemeView->SampleWidth / 2,
                                  y - SchemeView->SampleHeight / 2, SchemeView->SampleWidth, SchemeView->SampleHeight,
                                  SchemeView->ViewRect.Right);
  for (std::size_t i = 0; i < added.size(); ++i) {
    SchemeManager->SetLeft(added[i], places[i].first);
    SchemeManager->SetTop(added[i], places[i].second);
  }
  SchemeController->Paint();
  UpdateActions();
}

void TMainForm::DoCancel() {
  EndCombineMode();
  const std::vector<int> placing = SchemeView->CancelPlacing();
  if (placing.empty()) return;
  // As if they had never been added: each was one of the last steps of the
  // history (an add, or a blend), taken back newest first.
  for (std::size_t i = 0; i < placing.size() && session_->CanUndo(); ++i) session_->Undo();
  SchemeController->ImagesDeleted();
  UpdateActions();
}

void TMainForm::EndCombineMode() {
  if (!CombinePending) return;
  CombinePending = false;
  DoStatusText(std::string());
}

void TMainForm::DoShowAllNodes() {
  const BoardArea nodes = NodesExtent(*SchemeManager, SchemeView->SampleWidth, SchemeView->SampleHeight, 0);
  if (nodes.Empty()) return;
  const QRect client = sbScrollBox->ClientRect();
  // Centred when the nodes fit, their top-left corner first when they do not.
  const auto start = [](long long from, long long to, int length) {
    const long long spare = static_cast<long long>(length) - (to - from);
    return static_cast<int>(std::clamp<long long>(spare > 0 ? from - spare / 2 : from, INT_MIN / 2, INT_MAX / 2));
  };
  sbScrollBox->ScrollTo(start(nodes.Left, nodes.Right, client.width()), start(nodes.Top, nodes.Bottom, client.height()));
}

bool TMainForm::RemoveChainEntry(int image, int k) {
  bool done = false;
  session_->EditChain(image, "удаление фильтра", [&](TSchemeManager& s) { done = s.RemoveFilter(image, k); });
  if (done) SchemeController->Paint();
  UpdateActions();
  return done;
}

bool TMainForm::MoveChainEntry(int image, int k, int to) {
  bool done = false;
  session_->EditChain(image, "перемещение фильтра", [&](TSchemeManager& s) { done = s.MoveFilter(image, k, to); });
  if (done) SchemeController->Paint();
  UpdateActions();
  return done;
}

void TMainForm::DoDeleteImage() {
  const std::vector<int> selected = SelectedImages();
  if (selected.empty()) return;
  if (CurrentPrompts().ShowMessage(kDeleteQuestion, MessageIcon::Question, MessageButtons::YesNo) != MessageResult::Yes)
    return;
  // All at once, as one step: the selected nodes with every node generated
  // from them.
  session_->DeleteNodes(selected);
  SchemeController->ImagesDeleted();
  UpdateActions();
}

void TMainForm::DoImageCombine() {
  const std::vector<int> kept = KeepTwoSelected();
  CombinePending = true;
  SetInformation(QString::fromUtf8("Для сложения необходимо выделить два изображения с использованием клавиши Shift"));
  if (kept.size() == 2) DoCombineSelected();
}

void TMainForm::DoCombineSelected() {
  std::vector<int> kept = KeepTwoSelected();
  if (kept.size() < 2) return;
  SetInformation(QString::fromUtf8("Выполнение операции сложения изображений..."));
  CurrentPrompts().ProcessMessages();
  // A command handled meanwhile may have changed the scheme: blend what is
  // selected now.
  kept = KeepTwoSelected();
  if (kept.size() < 2) return;
  session_->AddBlend(kept[0], kept[1], 50, true);
  SchemeController->ImageAdded(SchemeManager->GetImageCount() - 1);
  UpdateActions();
  CombinePending = false;
  SetInformation(QString::fromUtf8(kIdleText));
}

void TMainForm::DoViewFullImage() {
  const std::vector<int> selected = SelectedImages();
  if (selected.empty()) return;
  const int n = selected.front();
  const int width = SchemeManager->GetWidth(n), height = SchemeManager->GetHeight(n);
  PixelColumns columns = SchemeManager->PeekPixels(n);

  auto* view = new TImageViewForm(nullptr);
  QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGBX8888);
  DoProgressVisible(true);
  DoProgressMin(0);
  DoProgressMax(height);
  DoProgressPosition(0);
  SetInformation(QString::fromUtf8("Подготовка изображения к просмотру..."));
  CurrentPrompts().ProcessMessages();
  // Copied in bands of rows: each column contributes one contiguous run per
  // band instead of one scattered pixel per row. The progress still moves row
  // by row. The scheme's arrays are fetched again after every pause, since a
  // command run meanwhile may have replaced them.
  constexpr int kBand = 16;
  for (int y0 = 0; y0 < height && columns; y0 += kBand) {
    const int y1 = std::min(height, y0 + kBand);
    for (int x = 0; x < width; ++x) {
      const MvPixel* column = columns[x];
      for (int y = y0; y < y1; ++y)
        reinterpret_cast<MvPixel*>(picture.scanLine(y))[x] = (column[y] & 0x00FFFFFFu) | 0xFF000000u;
    }
    for (int y = y0; y < y1; ++y) {
      DoProgressPosition(y);
      CurrentPrompts().ProcessMessages();
    }
    if (n >= SchemeManager->GetImageCount() || SchemeManager->GetWidth(n) != width ||
        SchemeManager->GetHeight(n) != height)
      break;  // the node went away or changed shape meanwhile: show what was copied
    columns = SchemeManager->PeekPixels(n);
  }
  SetInformation(QString::fromUtf8(kIdleText));
  view->SetPicture(picture);
  DoProgressVisible(false);
  view->exec();
  delete view;
  SchemeController->Paint();
}

void TMainForm::DoRestoreImage() {
  const std::vector<int> selected = SelectedImages();
  session_->RestoreNodes(selected);
  for (int i : selected) SchemeController->ImageRestored(i);
  UpdateActions();
}

void TMainForm::DoExportImage() {
  const LoaderFilter filter = BuildLoaderFilter(*PluginManager, true);
  SaveDialog.filter = filter.Filter;
  const std::vector<int> selected = SelectedImages();
  if (selected.empty()) return;
  int n = selected.front();
  if (!CurrentPrompts().SaveFileDialog(SaveDialog)) return;
  // The typed extension picks the format; a name without one gets the
  // chosen type's.
  const std::vector<exporting::Saver> savers = exporting::SaversOf(*PluginManager);
  const exporting::ExportTarget target =
      exporting::PlanExport(SaveDialog.fileName, filter.LoaderAt(SaveDialog.filterIndex), savers);
  if (target.Loader < 0) return;  // no loader behind the chosen entry
  if (target.FileName != SaveDialog.fileName && ::access(target.FileName.c_str(), F_OK) == 0) {
    // The dialog asked about the name typed, not about the one completed here.
    const std::string question = "Файл " + target.FileName + " уже существует.\nЗаменить его?";
    if (CurrentPrompts().ShowMessage(question, MessageIcon::Question, MessageButtons::YesNo,
                                     static_cast<QWidget*>(this)) != MessageResult::Yes)
      return;
  }
  exporting::ImageType type = exporting::ImageType::Other;
  for (const exporting::Saver& s : savers)
    if (s.Loader == target.Loader) type = exporting::TypeOfSaver(s);
  if (PluginManager->LoaderTakesOptions(target.Loader) && exporting::HasOptions(type)) {
    TExportOptionsForm form(this, type, ExportChoices);
    if (form.exec() != QDialog::Accepted) return;
    ExportChoices = form.Options();
    PluginManager->SetLoaderOptions(target.Loader, exporting::OptionText(type, ExportChoices));
  }
  // Writing a large picture can take a while: say so, show the busy pointer,
  // let the loader move the progress bar, and stop it on Escape.
  exporting::ClearCancel();
  bool saved = false;
  {
    CancelOnEscape escape;
    DoStatusText("Сохранение изображения...");
    CurrentPrompts().ProcessMessages();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    saved = session_->ExportNode(n, target.FileName, target.Loader);
  }
  const bool cancelled = exporting::CancelRequested();
  exporting::ClearCancel();
  QApplication::restoreOverrideCursor();
  DoProgressVisible(false);
  if (!saved && cancelled) {
    SetInformation(QString::fromUtf8("Сохранение изображения отменено, файл не изменён"));
    ArmDelayTimer();
    return;
  }
  DoStatusText("");
  if (!saved)
    CurrentPrompts().ShowMessage("Не удалось сохранить изображение!", MessageIcon::Error, MessageButtons::Ok,
                                 static_cast<QWidget*>(this));
}

void TMainForm::DoApplyFilter(QObject* sender) {
  auto* item = qobject_cast<QAction*>(sender);
  if (!item) return;
  const int k = item->data().toInt();
  session_->ApplyFilter(SelectedImages(), k);
  SchemeController->Paint();
  UpdateActions();
}

void TMainForm::DoFiltersSetup() { SchemeController->ShowFilterOptions(); }
void TMainForm::mnuPopup2Click() { SchemeController->ShowBlendOptions(); }

void TMainForm::DoSwitchShowGrid() {
  // The item has already toggled its own check mark.
  SchemeView->ShowGrid = N15->isChecked();
  SchemeView->SnapToGrid = N15->isChecked();
  SchemeController->Paint();
}

void TMainForm::SetSampleSize(int item, int width, int height) {
  if (!SchemeController) return;
  SchemeView->SampleWidth = width;
  SchemeView->SampleHeight = height;
  SchemeController->Paint();
  for (int i = 0; i < 6; ++i) mnuSampleView[i]->setChecked(i == item);
}

void TMainForm::DoSampleSize1() { SetSampleSize(0, 160, 120); }
void TMainForm::DoSampleSize6() { SetSampleSize(1, 320, 240); }
void TMainForm::DoSampleSize2() { SetSampleSize(2, 64, 64); }
void TMainForm::DoSampleSize3() { SetSampleSize(3, 128, 128); }
void TMainForm::DoSampleSize4() { SetSampleSize(4, 256, 256); }
void TMainForm::DoSampleSize5() { SetSampleSize(5, 512, 512); }

// ---- board events --------------------------------------------------------------

void TMainForm::DoMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  if (!SchemeController) return;
  // Before the press goes on: the view may pop the menu up while handling it.
  UpdateActions();
  const int hot = SchemeView->GetHotImage();
  if (hot != -1 && button == Qt::RightButton) FillChainMenus(hot);
  // A press that may start a drag: the positions now, compared at the release
  // (a node being placed after an add is not tracked: its add step takes it
  // wherever it is dropped).
  pressTracked_ = !SchemeView->ButtonDown;
  if (pressTracked_) {
    pressPositions_.clear();
    for (int i = 0; i < SchemeManager->GetImageCount(); ++i)
      pressPositions_.emplace_back(SchemeManager->GetLeft(i), SchemeManager->GetTop(i));
  }
  SchemeController->MouseDown(button, shift, x, y);
}

void TMainForm::DoMouseMove(Qt::KeyboardModifiers shift, int x, int y) {
  if (SchemeController) SchemeController->MouseMove(shift, x, y);
}

void TMainForm::DoMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  if (!SchemeController) return;
  SchemeController->MouseUp(button, shift, x, y);
  if (pressTracked_) {
    // One step per drag, however many moves it took.
    pressTracked_ = false;
    std::vector<edits::Move> moves;
    const int count = std::min(SchemeManager->GetImageCount(), static_cast<int>(pressPositions_.size()));
    for (int i = 0; i < count; ++i) {
      const auto [left, top] = pressPositions_[static_cast<std::size_t>(i)];
      if (SchemeManager->GetLeft(i) != left || SchemeManager->GetTop(i) != top)
        moves.push_back({i, left, top, SchemeManager->GetLeft(i), SchemeManager->GetTop(i)});
    }
    session_->RecordMoves(std::move(moves));
    UpdateActions();
  }
  if (CombinePending && KeepTwoSelected().size() == 2) DoCombineSelected();
}

void TMainForm::DoDblClick() {
  if (SchemeController) SchemeController->ShowFilterOptions();
}

void TMainForm::DoResize() {
  if (!SchemeController) return;
  // The scroll positions move the visible part over the board.
  const QRect client = sbScrollBox->ClientRect();
  SchemeController->Resize(sbScrollBox->HorizontalPosition(), sbScrollBox->VerticalPosition(),
                           TRect{client.left(), client.top(), client.right() + 1, client.bottom() + 1});
}

void TMainForm::DoPaint() {
  if (SchemeController) SchemeController->Paint();
}

// ---- the tool windows beside a node ----------------------------------------------

void TMainForm::ShowLayers(MvServices* services, int image, QPoint screen) {
  auto* window = new TLayersForm(nullptr);
  window->Services = services;
  window->OnSetChannels = [this](int node, int k, std::uint8_t mask) {
    session_->SetFilterChannels(node, k, mask);
    UpdateActions();
  };
  window->Image = image;
  window->OnRemoveEntry = [this](int node, int k) { return RemoveChainEntry(node, k); };
  window->OnMoveEntry = [this](int node, int k, int to) { return MoveChainEntry(node, k, to); };
  window->move(screen);
  window->show();
}

void TMainForm::ShowCombine(MvServices* services, int image, QPoint screen) {
  auto* window = new TCombineForm(nullptr);
  window->Services = services;
  window->OnSetRatio = [this](int node, int ratio) {
    session_->SetBlendRatio(node, ratio);
    UpdateActions();
  };
  window->Image = image;
  window->move(screen);
  window->show();
}

}  // namespace mv
