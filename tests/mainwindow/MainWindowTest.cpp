// The main window, headless: start-up with and without plug-ins, the menus and
// their look, every command against the model, the status line and its timer,
// and the shutdown that finalises every plug-in. Real plug-in libraries from
// the fixture folder are copied into a temporary "Plugins" folder; dialogs and
// message boxes are answered by ScriptedPrompts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "AboutFrm.h"
#include "AppInfo.h"
#include "BoardSurface.h"
#include "HostServices.h"
#include "ImageViewFrm.h"
#include "MainFrm.h"
#include "MenuDrawing.h"
#include "MenuStyle.h"
#include "MvText.h"
#include "PluginInfoFrm.h"
#include "PluginManager.h"
#include "SchemeManager.h"
#include "SchemeView.h"
#include "Session.h"
#include "StatusRecorder.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The idle text the status line falls back to, held as a std::string so it can be compared with
// status() and with the texts built in the tests.
const std::string kIdle = kIdleText;
// The exact first warning expected at the first show when no loader plug-in was registered; it is
// compared whole, so the window's text and this one must change together.
const char* const kLoaderWarning =
    "Ни один плагин-загрузчик изображения не был найден! \n"
    "Проверьте наличие в папке Plugins плагинов, отвечающие за загрузку изображений!";
// The second warning, expected after the loader warning when no filter plug-in was registered;
// with filters present only the loader warning appears.
const char* const kFilterWarning =
    "Ни один плагин-фильтр не был найден! \n"
    "Проверьте наличие в папке Plugins плагинов, отвечающие за фильтрацию изображений!";

/// A window started in a fresh folder whose "Plugins" holds the given
/// fixtures (fixture name, file name). The prompts are installed first, the
/// window is destroyed first, then the current directory comes back.
class Workbench {
 public:
  // With makeFolder false no Plugins folder is created, yet the window is still given that path,
  // so the missing-folder case runs the same start-up as an empty folder. Each fixture is copied
  // under the given file name, which lets a test choose the names that the folder holds.
  explicit Workbench(std::initializer_list<std::pair<std::string, std::string>> plugins, bool makeFolder = true) {
    if (makeFolder) {
      std::filesystem::create_directory(dir.path() / "Plugins");
      for (const auto& [fixture, as] : plugins) CopyFixture(fixture, dir.path() / "Plugins", as);
    }
    // The working directory moves into the temporary folder before the window is built, so
    // relative paths used during the test point there; guard puts the old directory back when the
    // Workbench is destroyed.
    std::filesystem::current_path(dir.path());
    // The window has no parent and is held by a QPointer, so a test that closes it (it then frees
    // itself) or deletes it directly leaves a null pointer rather than a dangling one.
    form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
  }
  // If the window already freed itself, data() is null and deleting a null pointer does nothing,
  // so the destructor works after any of those endings.
  ~Workbench() { delete form.data(); }

  // Dereferences the window, so it may only be called while the window is alive.
  TSchemeManager& scheme() { return *form->SchemeManager; }
  // Reads the information label as UTF-8, so the Cyrillic texts in the tests compare byte for
  // byte.
  std::string status() const { return form->InformationLabel->text().toStdString(); }

  // Declaration order matters: members are built top to bottom and destroyed in reverse after the
  // destructor body. So the folder exists before the guard records the directory, the prompts are
  // installed before the window exists, the window goes first, then the prompts and the directory,
  // and the folder is removed last.
  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  QPointer<TMainForm> form;
};

/// Appends a plain w x h node of one colour at (left, top).
void AddNode(TSchemeManager& scheme, int w, int h, MvPixel colour, int left = 0, int top = 0) {
  // One contiguous block holds the pixels column by column: for w = 3 and h = 2, columns start at
  // offsets 0, 2 and 4. The size_t cast keeps w * h from being computed in int.
  std::vector<MvPixel> block(static_cast<std::size_t>(w) * h, colour);
  // AddImageAt receives one pointer per column, so pixels are indexed [x][y], as
  // GetPixels(i)[x][y] is read in the tests below.
  std::vector<MvPixel*> columns(w);
  for (int x = 0; x < w; ++x) columns[x] = block.data() + static_cast<std::size_t>(x) * h;
  scheme.AddImageAt(columns.data(), w, h, left, top);
}

// Separators are recorded as "-" so that an expected list shows where the layout breaks between
// groups of items.
std::vector<std::string> Captions(const QMenu* menu) {
  std::vector<std::string> out;
  for (const QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

// The filter identifiers of one node's chain, from the first applied to the last, for comparison
// with ElementsAre.
std::vector<std::string> Chain(TSchemeManager& scheme, int image) {
  std::vector<std::string> out;
  for (int k = 0; k < scheme.GetChainLength(image); ++k) out.push_back(scheme.GetFilterIdentifier(image, k));
  return out;
}

// Only the texts of the recorded message boxes, for tests that check the order of the warnings and
// not their icons or buttons.
std::vector<std::string> MessageTexts(const ScriptedPrompts& p) {
  std::vector<std::string> out;
  for (const auto& m : p.messages) out.push_back(m.text);
  return out;
}

// A missing action fails the test with its name but still returns, because ASSERT cannot be used
// in a function that returns a value.
QAction* Item(TMainForm* form, const char* name) {
  auto* a = form->findChild<QAction*>(name);
  EXPECT_NE(a, nullptr) << name;
  return a;
}

/// Emits the timer's tick as if its interval had passed.
void Tick(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

// ---- start-up ---------------------------------------------------------------------

class EmptyStart : public ::testing::TestWithParam<bool> {};

// The parameter chooses between an empty Plugins folder (true) and none at all (false); both must
// give the same warnings and the same disabled items.
TEST_P(EmptyStart, WarnsLoaderThenFilterAndDisablesTheLoaderCommands) {
  Workbench w({}, /*makeFolder=*/GetParam());
  EXPECT_EQ(w.form->windowTitle().toStdString(), kApplicationTitle);
  EXPECT_EQ(w.status(), kIdle);
  EXPECT_TRUE(w.form->ProgressBar->isHidden());
  // Nothing is reported while the window is built: the warnings are tied to showing it.
  EXPECT_THAT(w.prompts.messages, IsEmpty()) << "the warnings come at the first show";

  // The first show runs the plug-in checks and the two warnings, loader first.
  w.form->show();
  ASSERT_EQ(w.prompts.messages.size(), 2u);
  EXPECT_EQ(w.prompts.messages[0].text, kLoaderWarning);
  EXPECT_EQ(w.prompts.messages[1].text, kFilterWarning);
  for (const auto& m : w.prompts.messages) {
    EXPECT_EQ(m.icon, MessageIcon::Warning);
    EXPECT_EQ(m.buttons, MessageButtons::Ok);
    // A null owner means the warnings are not parented to the main window.
    EXPECT_EQ(m.owner, nullptr);
  }
  // Add image, view image, export and the popup's save-as all need a loader, so with none they are
  // disabled; the commands listed next do not, and stay enabled.
  for (const char* name : {"N9", "N28", "N35", "mnuPopup7"}) EXPECT_FALSE(Item(w.form, name)->isEnabled()) << name;
  for (const char* name : {"N2", "N3", "N4", "N5", "N7", "N10", "N12", "N30"})
    EXPECT_TRUE(Item(w.form, name)->isEnabled()) << name;
  // With no filter plug-in the Filters menu has no items at all.
  EXPECT_THAT(w.form->mnuFilters->actions(), IsEmpty());

  w.form->hide();
  w.form->show();
  // A second show must not repeat the warnings.
  EXPECT_EQ(w.prompts.messages.size(), 2u) << "the warnings are shown once";
}

// Runs the suite once with the folder missing and once with it present but empty.
INSTANTIATE_TEST_SUITE_P(FolderPresentOrMissing, EmptyStart, ::testing::Bool());

TEST(StartUp, FiltersWithoutLoadersWarnOnceAndFillTheFilterMenuInRegistryOrder) {
  // The fixtures are named a, b and c so that the folder's order is filter_b, pixel_invert,
  // filter_a; the menu follows the registry, so F_Beta comes first and F_Alpha last. Because
  // F_Alpha loads last, its start-up report is the status text left on the line.
  Workbench w({{"filter_b", "a.plugin"}, {"pixel_invert", "b.plugin"}, {"filter_a", "c.plugin"}});
  // The plug-ins reported their start through the window's services table
  // while the folder loaded, so the table and the window were wired first.
  EXPECT_EQ(w.status(), "init:F_Alpha");
  w.form->show();
  // Filters exist, so only the loader warning is shown.
  EXPECT_THAT(MessageTexts(w.prompts), ElementsAre(kLoaderWarning));

  const QList<QAction*> items = w.form->mnuFilters->actions();
  ASSERT_EQ(items.size(), 3);
  for (int k = 0; k < 3; ++k) {
    // Each item carries its filter index as data, which the apply command uses to find the filter.
    EXPECT_EQ(items[k]->data().toInt(), k);
    // Each caption is the plug-in's name passed through Cp1251ToUtf8.
    EXPECT_EQ(items[k]->text().toStdString(), Cp1251ToUtf8(w.form->PluginManager->GetFilter(k)->GetName()));
  }
  EXPECT_EQ(items[0]->text().toStdString(), "filter F_Beta");
  EXPECT_EQ(items[2]->text().toStdString(), "filter F_Alpha");
}

TEST(StartUp, TheModelReportsThroughTheWindowsNotifications) {
  Workbench w({});
  w.scheme().OnStatusText("Чтение проекта");
  EXPECT_EQ(w.status(), "Чтение проекта");
  // An empty text from the model shows the idle text rather than an empty line.
  w.scheme().OnStatusText("");
  EXPECT_EQ(w.status(), kIdle);
  // The model's progress notifications reach the window's progress bar one to one: minimum,
  // maximum, position and visibility.
  w.scheme().OnProgressMin(5);
  w.scheme().OnProgressMax(40);
  w.scheme().OnProgressPosition(12);
  w.scheme().OnProgressVisible(true);
  EXPECT_FALSE(w.form->ProgressBar->isHidden());
  EXPECT_EQ(w.form->ProgressBar->minimum(), 5);
  EXPECT_EQ(w.form->ProgressBar->maximum(), 40);
  EXPECT_EQ(w.form->ProgressBar->value(), 12);
  w.scheme().OnProgressVisible(false);
  EXPECT_TRUE(w.form->ProgressBar->isHidden());
}

// Texts sent faster than the strip's frames wait for the next frame; the
// last one is what shows, and a text set directly meanwhile is not undone by
// an older one that was waiting.
TEST(StartUp, StatusTextsBetweenFramesShowTheLatest) {
  Workbench w({});
  w.scheme().OnStatusText("Загрузка 1");
  w.scheme().OnStatusText("Загрузка 2");
  w.scheme().OnStatusText("Загрузка 3");
  // The three texts came in faster than the strip's frames; after the wait only the last one is on
  // the line.
  QTest::qWait(80);
  EXPECT_EQ(w.status(), "Загрузка 3");

  w.scheme().OnStatusText("Загрузка 4");
  w.scheme().OnStatusText("Загрузка 5");  // waits for the frame
  // ShowStatus sets the label directly; -1 starts no timer, so the text stays.
  w.form->ShowStatus("Готово", -1);
  QTest::qWait(80);
  // The pending "Загрузка 5" did not overwrite the text set directly after it.
  EXPECT_EQ(w.status(), "Готово");

  w.scheme().OnStatusText("Загрузка 6");
  // The empty text ends an operation, so the idle text shows at once without waiting for a frame.
  w.scheme().OnStatusText("");  // the end of an operation shows at once
  EXPECT_EQ(w.status(), kIdle);
  QTest::qWait(80);
  // The earlier "Загрузка 6" is not drawn later over the idle text.
  EXPECT_EQ(w.status(), kIdle);
}

TEST(StartUp, TheStripsAreTheGradientFromButtonFaceTowardsShadow) {
  // The tool strip is 632 x 42 and the status strip is 21 rows high; both are painted from the
  // system button face towards the shadow colour.
  Workbench w({});
  const SystemColours colours = CurrentSystemColours();
  const QImage tools = w.form->imTools->pixmap().toImage();
  ASSERT_EQ(tools.size(), QSize(632, 42));
  const QImage status = w.form->imStatusBar->pixmap().toImage();
  ASSERT_EQ(status.height(), 21);
  // Computes each of the three low bytes separately as c0 - (c0 - c1) * y / h in integer
  // arithmetic. For example, with c0 = 192, c1 = 128, y = 41 and h = 42 this gives 192 - 62 = 130,
  // so the last row never reaches the shadow colour.
  auto expected = [&](int y, int h) {
    MvPixel c = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int c0 = (colours.BtnFace >> shift) & 0xFF, c1 = (colours.BtnShadow >> shift) & 0xFF;
      c |= static_cast<MvPixel>(c0 - ((c0 - c1) * y) / h) << shift;
    }
    return c;
  };
  // Rows 0, 20 and 41 are checked at both the left and the right edges, so each row has one colour
  // across the whole strip.
  for (int y : {0, 20, 41}) {
    EXPECT_EQ(PixelFromQColor(tools.pixelColor(0, y)), expected(y, 42)) << y;
    EXPECT_EQ(PixelFromQColor(tools.pixelColor(631, y)), expected(y, 42)) << y;
  }
  // Row 20 of the 21-row status strip, at x = 3.
  EXPECT_EQ(PixelFromQColor(status.pixelColor(3, 20)), expected(20, 21));
}

TEST(StripGradient, RowZeroIsTheTopColourAndTheLastRowFallsShortOfTheBottom) {
  // A 5 x 42 bitmap painted from 0xC0 to 0x80 in each channel, with the same height as the tool
  // strip.
  Bitmap b(5, 42);
  PaintStripGradient(b, 0x00C0C0C0, 0x00808080);
  EXPECT_EQ(b.Pixel(0, 0), 0x00C0C0C0u);
  EXPECT_EQ(b.Pixel(4, 0), 0x00C0C0C0u);
  const MvPixel v = 192 - (64 * 41) / 42;  // 130, never 128
  EXPECT_EQ(b.Pixel(2, 41), v | v << 8 | v << 16);
  Bitmap mixed(3, 4);
  // The low byte goes from 150 to 10, the next from 100 to 50 and the third from 10 to 200.
  PaintStripGradient(mixed, 0x000A6496, 0x00C8320A);  // channels rising and falling
  // red 150 -> 10, green 100 -> 50, blue 10 -> 200, at y = 3 of 4.
  const MvPixel r = 150 - (140 * 3) / 4, g = 100 - (50 * 3) / 4, bl = 10 - ((10 - 200) * 3) / 4;
  EXPECT_EQ(mixed.Pixel(1, 3), r | g << 8 | bl << 16);  // truncation toward zero both ways
}

// ---- menus ------------------------------------------------------------------------

TEST(Menus, CaptionsShortcutsAndNamesAreThoseOfTheLayout) {
  Workbench w({});
  TMainForm* f = w.form;
  // The menu bar found by its object name is the window's own menu bar.
  EXPECT_EQ(f->findChild<QMenuBar*>("MainMenu"), f->menuBar());
  std::vector<std::string> top;
  for (const QAction* a : f->menuBar()->actions()) top.push_back(a->text().toStdString());
  // The top level has five menus; only the File menu carries an accelerator mark.
  EXPECT_THAT(top, ElementsAre("&Файл", "Схема", "Образец", "Фильтры", "Помощь"));
  EXPECT_THAT(Captions(f->findChild<QMenu*>("N1")),
              ElementsAre("&Новый", "&Открыть...", "&Сохранить", "Сохранить к&ак...", "-", "&Выход"));
  EXPECT_THAT(Captions(f->findChild<QMenu*>("N8")),
              ElementsAre("Отменить", "Повторить", "-", "Отображать сетку", "-", "Размер образца", "-",
                          "Добавить изображение...", "Удалить изображение", "-", "Сложение изображений"));
  EXPECT_THAT(Captions(f->findChild<QMenu*>("N17")),
              ElementsAre("Стандарт 160x120", "Стандарт 320x240", "Стандарт 64x64", "Стандарт 128x128",
                          "Стандарт 256x256", "Стандарт 512x512"));
  EXPECT_THAT(Captions(f->findChild<QMenu*>("N27")),
              ElementsAre("Просмотр изображения", "-", "Восстановить", "-", "Сохранить как..."));
  EXPECT_THAT(Captions(f->findChild<QMenu*>("N23")),
              ElementsAre("Справка...", "Загруженные плагины...", "-", "О программе..."));
  // The trailing spaces are part of the popup captions and are compared exactly.
  EXPECT_THAT(Captions(f->findChild<QMenu*>("ItemPopupMenu")),
              ElementsAre("Настройка фильтров...          ", "Параметры смешивания...", "-",
                          "Просмотр изображения          ", "-", "Восстановить          ", "Удалить фильтр",
                          "Переместить фильтр выше", "Переместить фильтр ниже", "-", "Удалить          ",
                          "-", "Сохранить как...          "));
  // The first popup item, filter settings, is the menu's default action.
  EXPECT_EQ(f->ItemPopupMenu->defaultAction(), Item(f, "mnuPopup1"));

  // N5 (save as) must have no shortcut; Alt+F4 is set explicitly on N7 (exit).
  const std::pair<const char*, QKeySequence> keys[] = {
      {"N3", QKeySequence(Qt::CTRL | Qt::Key_N)}, {"N2", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"N4", QKeySequence(Qt::CTRL | Qt::Key_S)}, {"N7", QKeySequence(Qt::ALT | Qt::Key_F4)},
      {"N9", QKeySequence(Qt::Key_Insert)},       {"N10", QKeySequence(Qt::Key_Delete)},
      {"N24", QKeySequence(Qt::Key_F1)},          {"N5", QKeySequence()},
      {"mnuUndo", QKeySequence(Qt::CTRL | Qt::Key_Z)}};
  for (const auto& [name, key] : keys) EXPECT_EQ(Item(f, name)->shortcut(), key) << name;
  // Redo answers two key sequences, and the order of that list is checked as well.
  EXPECT_THAT(Item(f, "mnuRedo")->shortcuts(),
              ElementsAre(QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
  EXPECT_TRUE(Item(f, "mnuUndoBreak")->isSeparator());
  for (const char* name : {"N6", "N11", "N14", "N16", "N25", "N29", "N31", "mnuPopupBreak1", "mnuPopupBreak4"})
    EXPECT_TRUE(Item(f, name)->isSeparator()) << name;
  for (const char* name : {"PTools", "imTools", "sbScrollBox", "PStatusBar", "imStatusBar", "InformationLabel",
                           "ProgressBar"})
    EXPECT_NE(f->findChild<QWidget*>(name), nullptr) << name;
  // The delay timer is running at 1000 ms right after start-up; its tick later restores the idle
  // text.
  auto* timer = f->findChild<QTimer*>("DelayTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_TRUE(timer->isActive());
}

TEST(Menus, MeasuredItemsTakeTheirSizeFromMeasureMainMenuAndAllItemsDrawThemselves) {
  Workbench w({});
  TMainForm* f = w.form;
  // The look is built from the same system colours and font as the window's, so the measurement
  // matches what the style computes.
  MenuLook look{CurrentSystemColours(), f->WindowFont};
  QMenu* file = f->mnuFile;
  // Resizing to the size hint lays out the menu, so actionGeometry returns real rectangles without
  // the menu being shown.
  file->resize(file->sizeHint());
  int mw = 0, mh = 0;
  MenuItemState n3;
  n3.Caption = "&Новый";
  // The shortcut is converted to native text, as the measured item shows it beside the caption.
  n3.ShortCut = QKeySequence(Qt::CTRL | Qt::Key_N).toString(QKeySequence::NativeText).toStdString();
  MeasureMainMenu(n3, look, mw, mh);
  // The height must equal the measured one; the width only has to be at least as large, because
  // the menu is as wide as its widest item.
  EXPECT_EQ(file->actionGeometry(f->N3).height(), mh);
  EXPECT_GE(file->actionGeometry(f->N3).width(), mw);

  // The check item, the submenu, the sample sizes and the popup keep the base
  // style's size; every other item measures itself.
  for (const char* name : {"N15", "N17", "mnuSampleView1", "mnuSampleView6", "mnuPopup1", "mnuPopup7"})
    EXPECT_FALSE(MenuStyle::IsMeasured(Item(f, name))) << name;
  // Plain commands, including undo and redo, measure themselves through the style.
  for (const char* name : {"N2", "N3", "N4", "N5", "N7", "N9", "N10", "N12", "N28", "N30", "N35", "N24", "N18", "N26",
                           "mnuUndo", "mnuRedo"})
    EXPECT_TRUE(MenuStyle::IsMeasured(Item(f, name))) << name;

  // The checked sample size shows its dot in the gutter, drawn by our style.
  QMenu* sizes = f->mnuSampleSize;
  sizes->resize(sizes->sizeHint());
  // grab() returns the menu in device pixels, so the logical coordinates below are scaled by the
  // device pixel ratio.
  const QImage picture = sizes->grab().toImage();
  const QRect checked = sizes->actionGeometry(f->mnuSampleView[0]);
  const QRect plain = sizes->actionGeometry(f->mnuSampleView[1]);
  // The ratio is truncated to an integer, so a fractional scale is read as its whole part.
  const int dpr = static_cast<int>(picture.devicePixelRatio());
  auto at = [&](int x, int y) { return PixelFromQColor(picture.pixelColor(x * dpr, y * dpr)); };
  // Nine pixels in from the left, at mid height, the checked item shows its dot in the window text
  // colour, while the same point of an unchecked item is gutter colour.
  EXPECT_EQ(at(checked.left() + 9, checked.top() + checked.height() / 2), look.Colours.WindowText);
  EXPECT_EQ(at(plain.left() + 9, plain.top() + plain.height() / 2), MenuGutterColour(look.Colours));
  // Near the top-left corner of an unchecked item there is only gutter colour.
  EXPECT_EQ(at(plain.left() + 2, plain.top() + 1), MenuGutterColour(look.Colours));
}

TEST(Menus, SampleSizesSetTheViewAndMoveTheCheckMark) {
  Workbench w({});
  TMainForm* f = w.form;
  // The first sample size, 160 x 120, is the one checked at start.
  EXPECT_TRUE(f->mnuSampleView[0]->isChecked());
  const struct {
    const char* item;
    int width, height;
  } cases[] = {{"mnuSampleView2", 320, 240}, {"mnuSampleView3", 64, 64},   {"mnuSampleView4", 128, 128},
               {"mnuSampleView5", 256, 256}, {"mnuSampleView6", 512, 512}, {"mnuSampleView1", 160, 120},
               {"mnuSampleView1", 160, 120}};
  for (const auto& c : cases) {
    Item(f, c.item)->trigger();
    EXPECT_EQ(f->SchemeView->SampleWidth, c.width) << c.item;
    EXPECT_EQ(f->SchemeView->SampleHeight, c.height) << c.item;
    // After each choice exactly the chosen item is checked, and all the other five are not.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(f->mnuSampleView[i]->isChecked(), f->mnuSampleView[i] == Item(f, c.item)) << c.item << " " << i;
  }
}

TEST(Menus, TheGridItemSwitchesGridAndSnappingTogether) {
  Workbench w({});
  TMainForm* f = w.form;
  // The grid is off at start.
  EXPECT_FALSE(f->SchemeView->ShowGrid);
  // A single trigger turns on both the grid and snapping; a second turns both off.
  f->N15->trigger();
  EXPECT_TRUE(f->N15->isChecked());
  EXPECT_TRUE(f->SchemeView->ShowGrid);
  EXPECT_TRUE(f->SchemeView->SnapToGrid);
  f->N15->trigger();
  EXPECT_FALSE(f->SchemeView->ShowGrid);
  EXPECT_FALSE(f->SchemeView->SnapToGrid);
}

// ---- filters --------------------------------------------------------------------

TEST(ApplyFilter, ItemKAppliesFilterKToEverySelectedNodeInIndexOrder) {
  // The fixture file names fix the menu order: item 1 is the invert filter and item 2 is F_Alpha.
  Workbench w({{"filter_b", "a.plugin"}, {"pixel_invert", "b.plugin"}, {"filter_a", "c.plugin"}});
  TSchemeManager& s = w.scheme();
  // Three 3 x 2 nodes of the same colour; only nodes 0 and 2 get selected.
  for (int i = 0; i < 3; ++i) AddNode(s, 3, 2, 0x00102030);
  s.SetSelected(0, true);
  s.SetSelected(2, true);
  const QList<QAction*> items = w.form->mnuFilters->actions();
  // Triggering item 1 and then item 2 appends both filters, in that order, to each selected node.
  items[1]->trigger();
  items[2]->trigger();
  EXPECT_THAT(Chain(s, 0), ElementsAre("T_Invert", "F_Alpha"));
  EXPECT_THAT(Chain(s, 1), IsEmpty());
  EXPECT_THAT(Chain(s, 2), ElementsAre("T_Invert", "F_Alpha"));
  // Inverting each of the three low bytes of 0x00102030 gives 0xEF, 0xDF and 0xCF; the pixel read
  // is the last column, second row.
  EXPECT_EQ(s.GetPixels(0)[2][1], 0x00EFDFCFu) << "the invert filter really ran";
  EXPECT_EQ(s.GetPixels(1)[2][1], 0x00102030u);

  QObject notAnItem;
  // A sender that is not a menu action, or no sender at all, is ignored: the chain still has two
  // entries.
  w.form->DoApplyFilter(&notAnItem);
  w.form->DoApplyFilter(nullptr);
  EXPECT_EQ(s.GetChainLength(0), 2);
}

// ---- adding and exporting through loaders ----------------------------------------------

class Loaders : public ::testing::Test {
 protected:
  Loaders()
      : w({{"tl_a", "1.plugin"}, {"tl_b", "2.plugin"}, {"tl_c", "3.plugin"}, {"tl_refuse", "4.plugin"},
           {"tl_fail", "5.plugin"}}) {
    // The start-up timer and its text are cleared, so each test starts from the idle text with the
    // timer stopped.
    w.form->DoRestoreInformationLabel();  // the start-up tick is over
  }
  void Add(const std::string& file, int entry) {
    // The file's contents do not matter; the loader fixtures decide by the extension and the
    // chosen entry.
    std::ofstream((w.dir.path() / file).string()) << "picture";  // the dialog picks existing files
    // The answer is queued before the command runs; it gives the path and the 1-based entry of the
    // dialog's filter.
    w.prompts.dialogAnswers.push_back({(w.dir.path() / file).string(), entry});
    w.form->N9->trigger();
  }
  Workbench w;
};

TEST_F(Loaders, TheOpenFilterListsTheLoadersThatCanLoadAndEachEntryReachesItsLoader) {
  // Entry 2 is "Формат C" even though that loader is the third fixture: tl_b is missing from the
  // filter, so entries count only the listed loaders.
  Add("picture.cc", 2);
  ASSERT_EQ(w.prompts.dialogs.size(), 1u);
  EXPECT_EQ(w.prompts.dialogs[0].title, "Добавить изображение...");
  // Four entries are listed, with "|" separating each name from its patterns; the second one has
  // two patterns.
  EXPECT_EQ(w.prompts.dialogs[0].filter, "Формат A|*.a|Формат C|*.c;*.cc|Отказ|*.r|Сбой|*.f");

  TSchemeManager& s = w.scheme();
  ASSERT_EQ(s.GetImageCount(), 1);
  EXPECT_EQ(s.GetWidth(0), 4);
  EXPECT_EQ(s.GetHeight(0), 3);
  // Column 3, row 2 is the last pixel of the 4 x 3 image.
  EXPECT_EQ(s.GetPixels(0)[3][2], 0x00FF0000u) << "loaded by the second entry's loader, C";
  EXPECT_EQ(s.GetBaseWidth(0), 4) << "the loaded image became the base";
  EXPECT_EQ(s.GetBasePixels(0)[0][0], 0x00FF0000u);
  EXPECT_EQ(w.status(), "Загрузка " + (w.dir.path() / "picture.cc").string());
  // A successful add leaves its status text for four seconds.
  EXPECT_EQ(w.form->DelayTimer->interval(), 4000);
  EXPECT_TRUE(w.form->DelayTimer->isActive());
  // The added node is at once being dragged, so the next pointer moves place it.
  EXPECT_TRUE(w.form->SchemeView->Dragging) << "the new node follows the pointer";
  EXPECT_EQ(w.form->SchemeView->DragImage, 0);

  Add("other.a", 1);
  ASSERT_EQ(s.GetImageCount(), 2);
  // A second add appends node 1, loaded by the first entry's loader.
  EXPECT_EQ(s.GetPixels(1)[0][0], 0x000000FFu) << "the first entry is loader A";
}

TEST_F(Loaders, AnAddOnlyArmsTheTimerWhenItIsNotRunning) {
  // A status text with a 30-second timer is showing.
  w.form->ShowStatus("plug-in message", 30000);
  Add("picture.a", 1);
  // The timer kept its interval and kept running, so the add neither shortened nor restarted it.
  EXPECT_EQ(w.form->DelayTimer->interval(), 30000);
  EXPECT_TRUE(w.form->DelayTimer->isActive());
}

TEST_F(Loaders, ARefusedFileAddsNothingAndSaysSoUntilTheTimerTicks) {
  // Entry 3 is the loader that refuses files.
  Add("picture.r", 3);
  EXPECT_EQ(w.scheme().GetImageCount(), 0);
  EXPECT_EQ(w.status(), "Неверный формат файла, изображение не может быть загружено");
  EXPECT_EQ(w.form->DelayTimer->interval(), 4000);
  ASSERT_TRUE(w.form->DelayTimer->isActive());
  // The tick puts back the idle text and stops the timer.
  Tick(w.form->DelayTimer);
  EXPECT_EQ(w.status(), kIdle);
  EXPECT_FALSE(w.form->DelayTimer->isActive());
}

TEST_F(Loaders, AFailedLoadAddsNothingAndDoesNotTellTheView) {
  // Entry 4 is the loader that fails while loading.
  Add("picture.f", 4);
  EXPECT_EQ(w.scheme().GetImageCount(), 0) << "no empty node is left behind";
  EXPECT_FALSE(w.form->GetSession().CanUndo()) << "and nothing to undo";
  EXPECT_EQ(w.status(), "Ошибка при загрузке изображения");
  EXPECT_EQ(w.form->DelayTimer->interval(), 4000);
  EXPECT_TRUE(w.form->DelayTimer->isActive());
  EXPECT_FALSE(w.form->SchemeView->Dragging);
}

TEST_F(Loaders, CancellingOrChoosingAnEntryWithoutLoaderDoesNothing) {
  // An empty path means the dialog was cancelled; the direct call runs the same code as the menu
  // item.
  w.prompts.dialogAnswers.push_back({"", 1});
  w.form->DoAddImage();
  // Entry 9 is past the four listed loaders, so no loader answers it.
  Add("picture.x", 9);
  EXPECT_EQ(w.scheme().GetImageCount(), 0);
  EXPECT_EQ(w.status(), kIdle);
  // Neither attempt changed the status line or started the timer.
  EXPECT_FALSE(w.form->DelayTimer->isActive());
}

TEST_F(Loaders, ExportSavesTheFirstSelectedNodeThroughTheChosenSaver) {
  TSchemeManager& s = w.scheme();
  AddNode(s, 5, 2, 0x00111111);
  AddNode(s, 7, 3, 0x00222222);
  AddNode(s, 9, 4, 0x00333333);

  // With no node selected the export asks nothing.
  w.form->N35->trigger();
  EXPECT_THAT(w.prompts.dialogs, IsEmpty()) << "nothing selected: no dialog";

  s.SetSelected(1, true);
  s.SetSelected(2, true);
  const std::string target = (w.dir.path() / "out.a").string();
  w.prompts.dialogAnswers.push_back({target, 1});
  // The popup's save-as and N35 both export; the first selected node, node 1 (7 x 3), is the one
  // written.
  w.form->mnuPopup7->trigger();
  ASSERT_EQ(w.prompts.dialogs.size(), 1u);
  // The save dialog lists only two formats, and its title is empty.
  EXPECT_EQ(w.prompts.dialogs[0].filter, "Формат A|*.a|Формат B|*.b");
  EXPECT_EQ(w.prompts.dialogs[0].title, "");
  std::ifstream in(target);
  std::string written;
  std::getline(in, written);
  // The fixture writes its name, the width, the height and the colour in hex: 7, 3 and 222222
  // identify node 1.
  EXPECT_EQ(written, "L_A 7 3 222222");
  EXPECT_THAT(w.prompts.messages, IsEmpty());

  // Entry 2 picks the second saver, whose save fails.
  w.prompts.dialogAnswers.push_back({(w.dir.path() / "out.b").string(), 2});
  w.form->N35->trigger();
  ASSERT_EQ(w.prompts.messages.size(), 1u);
  EXPECT_EQ(w.prompts.messages[0].text, "Не удалось сохранить изображение!");
  EXPECT_EQ(w.prompts.messages[0].icon, MessageIcon::Error);
  // The error box is owned by the main window; the owner is stored as void*, so the window is cast
  // through QWidget* to compare the same address.
  EXPECT_EQ(w.prompts.messages[0].owner, static_cast<void*>(static_cast<QWidget*>(w.form.data())));
}

// ---- delete and combine ------------------------------------------------------------

TEST(Delete, AskedNoChangesNothingAskedYesRemovesTheSelectedWithTheirDependents) {
  Workbench w({});
  TSchemeManager& s = w.scheme();
  // Four nodes whose widths 1 to 4 identify them after the deletion.
  AddNode(s, 1, 1, 0x000001);
  AddNode(s, 2, 2, 0x000002);
  AddNode(s, 3, 3, 0x000003);
  AddNode(s, 4, 4, 0x000004);
  s.AddBlendedImage(1, 3, 50, false);  // node 4, generated from node 1
  s.SetSelected(1, true);
  s.SetSelected(2, true);

  // The answer is queued before the command, which asks its question while running.
  w.prompts.answers.push_back(MessageResult::Yes);
  w.form->N10->trigger();
  ASSERT_EQ(w.prompts.messages.size(), 1u);
  EXPECT_EQ(w.prompts.messages[0].text,
            "Вы действительно хотите удалить выделенные изображения?\n"
            "Изображения, которые зависят от удаляемых тоже будут удалены!");
  EXPECT_EQ(w.prompts.messages[0].icon, MessageIcon::Question);
  EXPECT_EQ(w.prompts.messages[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(w.prompts.messages[0].owner, nullptr);
  // Nodes 1 and 2 and the node generated from node 1 are removed, leaving nodes 0 and 3, with
  // widths 1 and 4.
  EXPECT_EQ(s.GetImageCount(), 2);
  EXPECT_EQ(s.GetWidth(0), 1);
  EXPECT_EQ(s.GetWidth(1), 4);
}

TEST(Delete, AnsweringNoKeepsEverything) {
  Workbench w({});
  TSchemeManager& s = w.scheme();
  AddNode(s, 1, 1, 0x000001);
  AddNode(s, 2, 2, 0x000002);
  s.SetSelected(0, true);
  w.prompts.answers.push_back(MessageResult::No);
  // The popup's delete item asks the same question as N10.
  w.form->mnuPopup5->trigger();
  EXPECT_EQ(w.prompts.messages.size(), 1u);
  EXPECT_EQ(s.GetImageCount(), 2);
  // Answering No also keeps the selection.
  EXPECT_TRUE(s.GetSelected(0));

  s.SetSelected(0, false);
  w.form->DoDeleteImage();
  EXPECT_EQ(w.prompts.messages.size(), 1u) << "nothing selected: no question";
}

class Combine : public ::testing::Test {
 protected:
  Combine() : w({}) {
    // Four 10 x 10 nodes at x = 20, 220, 420 and 620, y = 40, in colours 0x10 to 0x40.
    for (int i = 0; i < 4; ++i) AddNode(w.scheme(), 10, 10, 0x00000010u * (i + 1), 200 * i + 20, 40);
    w.form->show();
    w.form->resize(1000, 500);
    // The window is shown and laid out at 1000 x 500, so the board has a real size for the pointer
    // tests.
    w.form->DoResize();
  }
  Workbench w;
};

TEST_F(Combine, ThreeSelectedKeepsTheFirstTwoAndBlendsThemAtOnce) {
  TSchemeManager& s = w.scheme();
  s.SetSelected(0, true);
  s.SetSelected(2, true);
  s.SetSelected(3, true);
  // With three nodes selected, the first two, 0 and 2, are blended at once at ratio 50, and node 3
  // is deselected.
  w.form->N12->trigger();
  EXPECT_FALSE(s.GetSelected(3)) << "the third selected node is deselected";
  ASSERT_EQ(s.GetImageCount(), 5);
  EXPECT_TRUE(s.IsGenerated(4));
  EXPECT_EQ(s.GetFirstSource(4), 0);
  EXPECT_EQ(s.GetSecondSource(4), 2);
  EXPECT_EQ(s.GetBlendRatio(4), 50);
  EXPECT_FALSE(w.form->CombinePending);
  EXPECT_EQ(w.status(), kIdle);
  EXPECT_TRUE(w.form->SchemeView->Dragging);
  EXPECT_EQ(w.form->SchemeView->DragImage, 4) << "the new node is placed with the mouse";
  // The processed count shows that events were let through at least once during the blend.
  EXPECT_GT(w.prompts.processed, 0) << "the status text was let through before the blend";
}

TEST_F(Combine, OneSelectedWaitsForAShiftClickOnASecondNode) {
  TSchemeManager& s = w.scheme();
  s.SetSelected(1, true);
  // With a single node selected, the command waits and explains on the status line how to pick the
  // second node.
  w.form->N12->trigger();
  EXPECT_TRUE(w.form->CombinePending);
  EXPECT_EQ(w.status(), "Для сложения необходимо выделить два изображения с использованием клавиши Shift");
  EXPECT_EQ(s.GetImageCount(), 4);

  // A Shift-click on node 3 (its preview spans 620..780 x 40..160) on the real board.
  BoardSurface* board = w.form->sbScrollBox;
  // Moving the pointer first makes node 3 the hot node, which the Shift-click then picks.
  QTest::mouseMove(board, QPoint(700, 100));
  ASSERT_EQ(w.form->SchemeView->GetHotImage(), 3);
  QTest::mousePress(board, Qt::LeftButton, Qt::ShiftModifier, QPoint(700, 100));
  EXPECT_EQ(s.GetImageCount(), 4) << "the blend waits for the release";
  QTest::mouseRelease(board, Qt::LeftButton, Qt::ShiftModifier, QPoint(700, 100));
  // On release, node 1 (selected) and node 3 (clicked) are blended into node 4, and the wait ends.
  ASSERT_EQ(s.GetImageCount(), 5);
  EXPECT_EQ(s.GetFirstSource(4), 1);
  EXPECT_EQ(s.GetSecondSource(4), 3);
  EXPECT_FALSE(w.form->CombinePending);
  EXPECT_EQ(w.status(), kIdle);
}

TEST_F(Combine, NothingButABlendEndsTheWait) {
  // Starting with nothing selected also puts the window into the waiting state.
  w.form->N12->trigger();
  EXPECT_TRUE(w.form->CombinePending);
  // Releasing the button over an empty spot and running the command again both leave the wait on.
  w.form->DoMouseUp(Qt::LeftButton, {}, 5, 5);
  w.form->DoCombineSelected();
  EXPECT_TRUE(w.form->CombinePending);
  EXPECT_EQ(w.scheme().GetImageCount(), 4);
}

TEST_F(Combine, PressingANodeEnablesThePopupItemsThatApply) {
  TSchemeManager& s = w.scheme();
  // Node 4 is generated from nodes 0 and 1 and moved to (20, 300), below the row, so it can be
  // pressed on its own.
  s.AddBlendedImage(0, 1, 50, false);
  s.SetLeft(4, 20);
  s.SetTop(4, 300);
  w.form->DoMouseMove({}, 50, 100);  // over node 0: plain, no filters
  // A right press and release over a node opens the popup; it is hidden straight away so the test
  // can go on.
  w.form->DoMouseDown(Qt::RightButton, {}, 50, 100);
  w.form->DoMouseUp(Qt::RightButton, {}, 50, 100);
  w.form->ItemPopupMenu->hide();
  // No filter plug-in is loaded, so the filter settings item stays disabled over any node.
  EXPECT_FALSE(w.form->mnuPopup1->isEnabled());
  EXPECT_FALSE(w.form->mnuPopup2->isEnabled());
  w.form->DoMouseMove({}, 50, 350);  // over the generated node
  w.form->DoMouseDown(Qt::RightButton, {}, 50, 350);
  w.form->DoMouseUp(Qt::RightButton, {}, 50, 350);
  w.form->ItemPopupMenu->hide();
  EXPECT_FALSE(w.form->mnuPopup1->isEnabled());
  // The blend parameters item is enabled only over a generated node.
  EXPECT_TRUE(w.form->mnuPopup2->isEnabled());
}

// ---- restore ------------------------------------------------------------------------

TEST(Restore, DropsTheChainOfEverySelectedNode) {
  Workbench w({{"pixel_invert", "a.plugin"}});
  TSchemeManager& s = w.scheme();
  AddNode(s, 2, 2, 0x00000001);
  AddNode(s, 2, 2, 0x00000002);
  // Both nodes get the invert filter, which is filter 0 here.
  s.ApplyFilter(0, 0);
  s.ApplyFilter(1, 0);
  s.SetSelected(1, true);
  // Restore acts only on the selected node 1; node 0 keeps its single filter.
  w.form->N30->trigger();
  EXPECT_EQ(s.GetChainLength(0), 1);
  EXPECT_EQ(s.GetChainLength(1), 0);
  // Node 1 is back to its unfiltered colour.
  EXPECT_EQ(s.GetPixels(1)[1][1], 0x00000002u);
}

// ---- board renders ---------------------------------------------------------------------

// The window shown and Qt's events processed wherever the program lets them
// through, as in the running program: the board is rendered for a change of
// the scheme or the view, never for a repaint of the window or a progress step.
TEST(BoardRenders, OpeningAProjectRendersAFewTimesAndProgressNever) {
  Workbench w({});
  // A 10 x 10 grid of 16 x 12 nodes, 60 pixels apart across and 40 down, each in its own colour.
  for (int i = 0; i < 100; ++i)
    AddNode(w.scheme(), 16, 12, 0x00000010u + static_cast<MvPixel>(i), 10 + (i % 10) * 60, 10 + (i / 10) * 40);
  const std::string path = (w.dir.path() / "hundred.mvl").string();
  ASSERT_TRUE(w.scheme().SaveToFile(path));
  // The project is saved first, then the board is emptied, so the open below really loads 100
  // nodes.
  w.form->N3->trigger();  // a new, empty board
  w.form->resize(800, 600);
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.data()));
  // Each time the program lets events through, Qt's events are processed, as in the running
  // program.
  w.prompts.onProcess = [] { QCoreApplication::processEvents(); };
  // Earlier messages are cleared, so only what happens during the open is seen.
  w.prompts.messages.clear();

  // Renders are counted from here, so those caused by the show are left out.
  const std::uint64_t beforeOpen = w.form->SchemeView->RenderCount;
  w.prompts.dialogAnswers.push_back({path, 1});
  w.form->N2->trigger();
  QCoreApplication::processEvents();
  ASSERT_EQ(w.scheme().GetImageCount(), 100);
  EXPECT_GT(w.prompts.processed, 100) << "the reader let the events through node by node";
  const std::uint64_t opening = w.form->SchemeView->RenderCount - beforeOpen;
  EXPECT_GE(opening, 1u) << "the opened project is shown";
  // One to three renders are allowed for the whole open, far fewer than the 100 nodes.
  EXPECT_LE(opening, 3u) << "not once per row, per node or per repaint";
  // Node 0 sits at (10, 10), so its preview covers the point (20, 20).
  EXPECT_EQ(w.form->sbScrollBox->Picture().Pixel(20, 20), 0x00000010u) << "node 0's preview is on the board";

  // Progress steps, status texts and repaints of the whole window: no render.
  const std::uint64_t before = w.form->SchemeView->RenderCount;
  w.scheme().OnProgressMin(0);
  w.scheme().OnProgressMax(200);
  w.scheme().OnProgressVisible(true);
  // 200 progress steps, with a status text every 20 steps, processing events after each step.
  for (int v = 0; v < 200; ++v) {
    w.scheme().OnProgressPosition(v);
    if (v % 20 == 0) w.scheme().OnStatusText("Загрузка " + std::to_string(v));
    QCoreApplication::processEvents();
  }
  w.scheme().OnProgressVisible(false);
  w.form->repaint();
  QTest::qWait(50);  // the status strip's last frame is drawn
  EXPECT_EQ(w.form->SchemeView->RenderCount, before);
  // The bar holds 199, the last position sent.
  EXPECT_EQ(w.form->ProgressBar->value(), 199) << "the last position is in the bar";
}

// ---- projects --------------------------------------------------------------------------

class Projects : public ::testing::Test {
 protected:
  Projects() : w({}) {
    // Two nodes at x = 10 and x = 200, so positions can be checked after a reload.
    AddNode(w.scheme(), 3, 2, 0x00445566, 10, 20);
    AddNode(w.scheme(), 2, 2, 0x00778899, 200, 20);
  }
  std::string Path(const std::string& name) { return (w.dir.path() / name).string(); }
  Workbench w;
};

TEST_F(Projects, SaveAsksForANameOnceThenWritesTheSameFile) {
  w.prompts.dialogAnswers.push_back({Path("first"), 1});
  // The first save has no file name yet, so it asks for one.
  w.form->N4->trigger();
  ASSERT_EQ(w.prompts.dialogs.size(), 1u);
  const FileDialogRequest& asked = w.prompts.dialogs[0];
  EXPECT_EQ(asked.title, "Сохранить проект...");
  EXPECT_EQ(asked.fileName, "");
  EXPECT_EQ(asked.defaultExtension, "mvl");
  EXPECT_EQ(asked.filter, "Marvolen Project (*.mvl)|*.mvl|Все файлы (*.*)|*.*");
  // "first" was answered, and the stored name gained the default extension: first.mvl.
  EXPECT_EQ(w.form->ProjectFileName, Path("first.mvl"));
  EXPECT_TRUE(std::filesystem::exists(Path("first.mvl")));

  // A third node is added and saved without a dialog; reading the file back gives three nodes.
  AddNode(w.scheme(), 1, 1, 0x00000001);
  w.form->N4->trigger();
  EXPECT_EQ(w.prompts.dialogs.size(), 1u) << "no dialog the second time";
  TSchemeManager check;
  ASSERT_TRUE(check.LoadFromFile(Path("first.mvl")));
  EXPECT_EQ(check.GetImageCount(), 3);

  w.prompts.dialogAnswers.push_back({Path("second.mvl"), 1});
  w.form->N5->trigger();
  ASSERT_EQ(w.prompts.dialogs.size(), 2u);
  // Save as opens on the current project path.
  EXPECT_EQ(w.prompts.dialogs[1].fileName, Path("first.mvl")) << "save as proposes the current path";
  EXPECT_EQ(w.form->ProjectFileName, Path("second.mvl"));

  // New empties the board and forgets the path.
  w.form->N3->trigger();
  EXPECT_EQ(w.scheme().GetImageCount(), 0);
  EXPECT_EQ(w.form->ProjectFileName, "");
  // The empty answer cancels the dialog, and nothing else happens.
  w.prompts.dialogAnswers.push_back({"", 1});
  w.form->N4->trigger();
  EXPECT_EQ(w.prompts.dialogs.size(), 3u) << "after New, Save asks again";
  EXPECT_THAT(w.prompts.messages, IsEmpty());
}

TEST_F(Projects, AFailedSaveSaysSoAndKeepsThePreviousPath) {
  w.prompts.dialogAnswers.push_back({Path("kept.mvl"), 1});
  w.form->N5->trigger();
  ASSERT_EQ(w.form->ProjectFileName, Path("kept.mvl"));
  // A folder that does not exist makes the save fail.
  w.prompts.dialogAnswers.push_back({Path("missing-folder/p.mvl"), 1});
  w.form->N5->trigger();
  ASSERT_EQ(w.prompts.messages.size(), 1u);
  EXPECT_EQ(w.prompts.messages[0].text, "Не удалось сохранить проект!");
  EXPECT_EQ(w.prompts.messages[0].icon, MessageIcon::Error);
  // The failed save keeps the last good path.
  EXPECT_EQ(w.form->ProjectFileName, Path("kept.mvl"));
}

TEST_F(Projects, OpenRestoresTheSchemeRemembersThePathAndReenablesTheView) {
  ASSERT_TRUE(w.scheme().SaveToFile(Path("p.mvl")));
  // Runs the first-show checks directly: with no loader, N28 is disabled.
  w.form->FormShow();  // no loaders: the view command goes grey
  ASSERT_FALSE(w.form->N28->isEnabled());
  w.prompts.messages.clear();
  // New empties the board, so the open has to bring back both nodes.
  w.form->N3->trigger();

  w.prompts.dialogAnswers.push_back({Path("p.mvl"), 1});
  w.form->N2->trigger();
  ASSERT_EQ(w.prompts.dialogs.size(), 1u);
  EXPECT_EQ(w.prompts.dialogs[0].title, "Открыть проект...");
  EXPECT_EQ(w.prompts.dialogs[0].filter, "Marvolen Project (*.mvl)|*.mvl|Все файлы (*.*)|*.*");
  EXPECT_THAT(w.prompts.messages, IsEmpty());
  EXPECT_EQ(w.scheme().GetImageCount(), 2);
  EXPECT_EQ(w.scheme().GetLeft(1), 200);
  EXPECT_EQ(w.form->ProjectFileName, Path("p.mvl"));
  // After the open, N28 is enabled even though no loader is loaded.
  EXPECT_TRUE(w.form->N28->isEnabled());
}

TEST_F(Projects, OpeningAFileThatIsNotAProjectReportsItAndKeepsThePath) {
  // A path set beforehand, which the failed open must not replace.
  w.form->ProjectFileName = Path("before.mvl");
  {
    std::ofstream junk(Path("junk.mvl"), std::ios::binary);
    junk << "this is not a project";
  }
  // A busy state is faked so the test can check that the failure clears it.
  w.form->ProgressBar->show();
  w.form->InformationLabel->setText("busy");
  w.prompts.dialogAnswers.push_back({Path("junk.mvl"), 1});
  w.form->N2->trigger();
  ASSERT_FALSE(w.prompts.messages.empty());
  EXPECT_EQ(w.prompts.messages.back().text, "При загрузке проекта произошла ошибка!");
  EXPECT_EQ(w.prompts.messages.back().icon, MessageIcon::Error);
  // After the error the progress bar is hidden and the idle text is back.
  EXPECT_TRUE(w.form->ProgressBar->isHidden());
  EXPECT_EQ(w.status(), kIdle);
  EXPECT_EQ(w.form->ProjectFileName, Path("before.mvl"));

  const size_t before = w.prompts.messages.size();
  // The empty answer cancels the open, so no new message appears.
  w.prompts.dialogAnswers.push_back({"", 1});
  w.form->N2->trigger();
  EXPECT_EQ(w.prompts.messages.size(), before) << "cancel does nothing";
}

// ---- the modal windows ----------------------------------------------------------

/// Runs `command`, which shows a modal window; `inspect` sees that window
/// once it is up, then it is closed.
template <class Command, class Inspect>
bool WithModal(Command command, Inspect inspect) {
  // The zero-delay timer is queued before the command, so it fires inside the modal window's own
  // event loop; closing that window ends the loop and lets the command return.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      seen = true;
      inspect(modal);
      modal->close();
    }
  });
  // If no modal window opens, the command returns without running that loop.
  command();
  // The timer then fires here, finds no modal window, and seen stays false; this also ensures the
  // timer has fired before the captured locals go out of scope.
  QCoreApplication::processEvents();  // lets a timer that found nothing go
  return seen;
}

TEST(ViewFullImage, ShowsTheFirstSelectedNodeAtFullSizeWithProgress) {
  Workbench w({});
  TSchemeManager& s = w.scheme();
  AddNode(s, 2, 2, 0x00000001);
  AddNode(s, 30, 20, 0x00000000);
  AddNode(s, 5, 5, 0x00000003);
  // Two marked pixels of the 30 x 20 node, one of them in its last column and last row.
  s.GetPixels(1)[29][19] = 0x00123456;
  s.GetPixels(1)[7][3] = 0x00ABCDEF;
  // Node 1 is the first selected node, so it is the one shown rather than node 2.
  s.SetSelected(1, true);
  s.SetSelected(2, true);
  QImage shown;
  bool progressShown = false;
  EXPECT_TRUE(WithModal([&] { w.form->N28->trigger(); },
                        [&](QWidget* modal) {
                          auto* view = qobject_cast<TImageViewForm*>(modal);
                          ASSERT_NE(view, nullptr);
                          shown = view->Image->Picture();
                          progressShown = !w.form->ProgressBar->isHidden();
                        }));
  ASSERT_EQ(shown.size(), QSize(30, 20));
  EXPECT_EQ(PixelFromQColor(shown.pixelColor(29, 19)), 0x00123456u);
  EXPECT_EQ(PixelFromQColor(shown.pixelColor(7, 3)), 0x00ABCDEFu);
  EXPECT_EQ(PixelFromQColor(shown.pixelColor(0, 0)), 0x00000000u);
  // The bar was hidden before the window opened, even though rows were counted into it.
  EXPECT_FALSE(progressShown) << "the bar is hidden before the window opens";
  // The bar counted the 20 rows: its maximum is 20 and its last position 19.
  EXPECT_EQ(w.form->ProgressBar->maximum(), 20);
  EXPECT_EQ(w.form->ProgressBar->value(), 19);
  EXPECT_GE(w.prompts.processed, 20) << "messages are let through row by row";
  EXPECT_EQ(w.status(), kIdle);

  s.SetSelected(1, false);
  s.SetSelected(2, false);
  // With nothing selected the popup's view item opens no window.
  EXPECT_FALSE(WithModal([&] { w.form->mnuPopup3->trigger(); }, [](QWidget*) {})) << "nothing selected: no window";
}

TEST(PluginList, ListsLoadersThenFiltersFreshEachTime) {
  Workbench w({{"filter_a", "1.plugin"}, {"tl_a", "2.plugin"}, {"filter_b", "3.plugin"}});
  // The tests supply their own info and about forms through the window's pointers, so the modal
  // window can be compared with these objects.
  TPluginInfoForm info(w.form->PluginManager);
  TAboutForm about;
  w.form->PluginInfoForm = &info;
  w.form->AboutForm = &about;
  // Two rounds: the list is rebuilt each time, not appended to.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> items;
    EXPECT_TRUE(WithModal([&] { w.form->N18->trigger(); },
                          [&](QWidget* modal) {
                            EXPECT_EQ(modal, &info);
                            for (int i = 0; i < info.ListBox1->count(); ++i)
                              items.push_back(info.ListBox1->item(i)->text().toStdString());
                          }));
    // Loaders come first even though tl_a is the second fixture; the filters follow in file order.
    EXPECT_THAT(items, ElementsAre("Формат A", "filter F_Alpha", "filter F_Beta")) << round;
  }
  // N26 opens the about form.
  EXPECT_TRUE(WithModal([&] { w.form->N26->trigger(); }, [&](QWidget* modal) { EXPECT_EQ(modal, &about); }));
}

// ---- status line, services, help, shutdown ------------------------------------------------

// The status line shows file names and plug-in texts as the characters they are.
TEST(Status, MarkupInAFileNameIsShownAsPlainText) {
  Workbench w({});
  const std::string name = "Загрузка <b><font color=red>board</font></b>.png";
  // -1 shows the text without starting the timer.
  w.form->ShowStatus(name, -1);
  EXPECT_EQ(w.status(), name);
  // The label is set to plain text, so the tags appear as characters.
  EXPECT_EQ(w.form->InformationLabel->textFormat(), Qt::PlainText);
  // As rich text the name would be painted in red: no pixel of the line is.
  const QImage shown = w.form->InformationLabel->grab().toImage();
  int red = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      // Counts strongly red pixels; reddish pixels would mean the markup was drawn as rich text.
      if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
    }
  EXPECT_EQ(red, 0);
}

TEST(Status, TheIdleTextReturnsWhenTheTimerTicksAndTheTimerStops) {
  Workbench w({});
  QTimer* timer = w.form->DelayTimer;
  ASSERT_TRUE(timer->isActive());
  // Text set straight on the label is replaced by the idle text at the next tick as well.
  w.form->InformationLabel->setText("start");
  Tick(timer);
  EXPECT_EQ(w.status(), kIdle);
  EXPECT_FALSE(timer->isActive());

  // After the tick the timer is stopped, and -1 does not start it again.
  w.form->ShowStatus("Шаг 1", -1);
  EXPECT_EQ(w.status(), "Шаг 1");
  EXPECT_FALSE(timer->isActive()) << "-1 leaves the text in place";
  // Unlike the model's notification, ShowStatus keeps an empty text as it is.
  w.form->ShowStatus("", -1);
  EXPECT_EQ(w.status(), "") << "the services entry shows an empty text as it is";
  // A positive time sets the interval and starts the timer; the next tick puts the idle text back.
  w.form->ShowStatus("Шаг 2", 2000);
  EXPECT_EQ(timer->interval(), 2000);
  EXPECT_TRUE(timer->isActive());
  Tick(timer);
  EXPECT_EQ(w.status(), kIdle);
}

TEST(Services, TheWindowIsTheHostsWindowAndRefreshRepaintsTheBoard) {
  Workbench w({});
  // While the window lives, the host's globals point at the window, its plug-in registry and its
  // scheme.
  ASSERT_EQ(Host().Window, w.form.data());
  EXPECT_EQ(Host().Registry, w.form->PluginManager);
  EXPECT_EQ(Host().Scheme, w.form->SchemeManager);
  // The services return the main window and the board as void*, so the pointers are cast through
  // QWidget* for the comparison.
  EXPECT_EQ(w.form->Services->GetMainWindow(), static_cast<void*>(static_cast<QWidget*>(w.form.data())));
  EXPECT_EQ(w.form->Services->GetBoardWindow(), static_cast<void*>(static_cast<QWidget*>(w.form->sbScrollBox)));
  w.form->resize(700, 500);
  w.form->show();
  AddNode(w.scheme(), 4, 4, 0x000000FF, 30, 30);
  // After a refresh, the board's picture has the board's size and shows the node added at (30,
  // 30).
  w.form->Services->RefreshBoard();
  const Bitmap& picture = w.form->sbScrollBox->Picture();
  EXPECT_EQ(picture.Width(), w.form->sbScrollBox->width());
  EXPECT_EQ(picture.Height(), w.form->sbScrollBox->height());
  EXPECT_EQ(picture.Pixel(31, 31), 0x000000FFu) << "the new node is on the board";

  // The services drive the same progress bar as the model's notifications.
  w.form->Services->ShowProgress(true);
  w.form->Services->SetProgressMax(10);
  w.form->Services->SetProgressPosition(7);
  EXPECT_FALSE(w.form->ProgressBar->isHidden());
  EXPECT_EQ(w.form->ProgressBar->value(), 7);

  // Deleting the window clears all three globals; the Workbench destructor then sees a null
  // pointer.
  delete w.form.data();
  EXPECT_EQ(Host().Window, nullptr);
  EXPECT_EQ(Host().Registry, nullptr);
  EXPECT_EQ(Host().Scheme, nullptr);
}

TEST(Help, OpensThePageBesideTheProgramWithTheDesktopsHandler) {
  Workbench w({});
  w.form->N24->trigger();
  // The help command asks the desktop to open one file, which the prompts record instead of
  // opening it.
  ASSERT_EQ(w.prompts.opened.size(), 1u);
  // Beside the running program, found independently of the code under test.
  EXPECT_EQ(std::filesystem::path(w.prompts.opened[0]),
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Marvolen.html");
  EXPECT_TRUE(std::filesystem::exists(BinDir() / "Marvolen.html")) << "the build ships the page";
}

/// Takes over the services entries 40-47 to record what the plug-ins report.
using Recorder = StatusRecorder;

TEST(Shutdown, ClosingFinalisesAndDeletesEveryPluginAndFreesTheWindow) {
  // Two loaders and two filters, so the order of the shutdown can be seen.
  Workbench w({{"loader_a", "1.plugin"}, {"filter_a", "2.plugin"}, {"loader_b", "3.plugin"}, {"filter_b", "4.plugin"}});
  ASSERT_EQ(w.form->PluginManager->GetLoaderCount(), 2);
  ASSERT_EQ(w.form->PluginManager->GetFilterCount(), 2);
  w.form->show();
  // Without this, closing the only window would quit the application in the middle of the suite.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  Recorder recorder;
  // The recorder takes the window's place in the host, so the plug-ins' shutdown reports reach it.
  Host().Window = &recorder;
  w.form->close();
  // Loaders are released before filters, in load order, and each plug-in is finalised before it is
  // deleted.
  EXPECT_THAT(recorder.events, ElementsAre("finalize:L_Alpha", "delete:L_Alpha", "finalize:L_Beta", "delete:L_Beta",
                                           "finalize:F_Alpha", "delete:F_Alpha", "finalize:F_Beta", "delete:F_Beta"));
  EXPECT_THAT(w.form->mnuFilters->actions(), IsEmpty());
  EXPECT_EQ(w.form->PluginManager->GetLoaderCount() + w.form->PluginManager->GetFilterCount(), 0);
  // Runs the pending deferred deletions, which frees the closed window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.form.isNull()) << "the closed window frees itself";
  // Reset before the recorder goes out of scope, so the host does not keep a pointer to it.
  Host().Window = nullptr;
  EXPECT_EQ(recorder.events.size(), 8u) << "nothing is finalised twice";
}

TEST(Shutdown, DestroyingAnOpenWindowStillReleasesThePlugins) {
  // Declared outside the block, so the recorder outlives the window destroyed at the end of the
  // block.
  Recorder recorder;
  {
    Workbench w({{"filter_a", "1.plugin"}});
    // Set after the window is built, because building the window points the host at the window.
    Host().Window = &recorder;
  }
  // With no close at all, destroying the window still finalises and deletes its one plug-in.
  EXPECT_THAT(recorder.events, ElementsAre("finalize:F_Alpha", "delete:F_Alpha"));
  Host().Window = nullptr;
}

}  // namespace
