// The window and marvolen-cli share one session: the same scripted work
// (an add, a failed add, a filter, an export, a failed export, a save) done
// through the window's commands and through the tool, with the shipped
// plug-ins, gives the same project file, the same exported image and the
// same failure texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "BoardSurface.h"
#include "MainFrm.h"
#include "MvText.h"
#include "PluginManager.h"
#include "SchemeManager.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::HasSubstr;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolRun {
  int code;
  std::string err;
};

ToolRun Tool(const std::filesystem::path& cwd, const QStringList& args) {
  QProcess tool;
  tool.setWorkingDirectory(QString::fromStdString(cwd.string()));
  tool.start(QString::fromStdString((BinDir() / "marvolen-cli").string()), args);
  EXPECT_TRUE(tool.waitForFinished(60000));
  return {tool.exitCode(), tool.readAllStandardError().toStdString()};
}

/// The dialog entry (from 1) of the first loader whose mask names `pattern`.
int EntryFor(const LoaderFilter& filter, TPluginManager& registry, const std::string& pattern) {
  for (std::size_t i = 0; i < filter.Loaders.size(); ++i)
    if (Cp1251ToUtf8(registry.GetLoader(filter.Loaders[i])->GetFileMask()).find(pattern) != std::string::npos)
      return static_cast<int>(i) + 1;
  ADD_FAILURE() << pattern;
  return 0;
}

TEST(SharedSession, TheWindowAndTheToolDoTheSameWorkAlike) {
  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  const auto in = [&](const std::string& name) { return (dir.path() / name).string(); };
  {
    QImage picture(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) picture.setPixel(x, y, qRgb(30 * x, 40 * y, 200 - 20 * x));
    ASSERT_TRUE(picture.save(QString::fromStdString(in("good.png"))));
    std::ofstream(in("bad.png")) << "not a picture at all";
  }

  // The tool, with the plug-ins beside it.
  ToolRun failedAdd = Tool(dir.path(), {"--add", "good.png", "--add", "bad.png"});
  EXPECT_EQ(failedAdd.code, 1);
  ToolRun work = Tool(dir.path(), {"--add", "good.png", "--filter", "0:F_Negative", "--export", "0:tool.png", "--save",
                                   "tool.mvl"});
  ASSERT_EQ(work.code, 0) << work.err;
  ToolRun failedExport = Tool(dir.path(), {"--open", "tool.mvl", "--export", "0:missing/x.png"});
  EXPECT_EQ(failedExport.code, 1);

  // The window, with the same plug-ins.
  std::filesystem::create_directory(dir.path() / "Plugins");
  for (const auto& e : std::filesystem::directory_iterator(BinDir() / "Plugins"))
    std::filesystem::copy_file(e.path(), dir.path() / "Plugins" / e.path().filename());
  std::filesystem::current_path(dir.path());
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QPointer<TMainForm> form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
  form->show();
  form->resize(800, 500);
  form->DoResize();
  // The export asks for the format's options ("Параметры сохранения"): take
  // the defaults, which the tool uses too.
  QTimer acceptOptions;
  QObject::connect(&acceptOptions, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
  });
  acceptOptions.start(10);
  TPluginManager& registry = *form->PluginManager;
  TSchemeManager& scheme = *form->SchemeManager;

  prompts.dialogAnswers.push_back({in("good.png"), 1});
  form->N9->trigger();
  // Dropped with its corner at (0, 0), where the tool puts a new node.
  QTest::mouseMove(form->sbScrollBox, QPoint(form->SchemeView->SampleWidth / 2, form->SchemeView->SampleHeight / 2));
  QTest::mouseRelease(form->sbScrollBox, Qt::LeftButton, {},
                      QPoint(form->SchemeView->SampleWidth / 2, form->SchemeView->SampleHeight / 2));
  ASSERT_EQ(scheme.GetImageCount(), 1);

  prompts.dialogAnswers.push_back({in("bad.png"), 1});
  form->N9->trigger();
  EXPECT_EQ(scheme.GetImageCount(), 1) << "a failed add adds nothing";
  const std::string addFailure = form->InformationLabel->text().toStdString();
  EXPECT_THAT(failedAdd.err, HasSubstr(addFailure)) << "the same reason";

  scheme.SetSelected(0, true);
  for (QAction* item : form->mnuFilters->actions())
    if (registry.GetFilter(item->data().toInt())->GetIdentifier() == "F_Negative") item->trigger();
  ASSERT_EQ(scheme.GetChainLength(0), 1);

  const LoaderFilter saveFilter = BuildLoaderFilter(registry, true);
  const int png = EntryFor(saveFilter, registry, "*.png");
  prompts.dialogAnswers.push_back({in("window.png"), png});
  form->N35->trigger();
  prompts.dialogAnswers.push_back({in("missing/x.png"), png});
  form->N35->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_THAT(failedExport.err, HasSubstr(prompts.messages[0].text));

  prompts.dialogAnswers.push_back({in("window.mvl"), 1});
  form->N5->trigger();

  EXPECT_EQ(ReadFile(in("window.mvl")), ReadFile(in("tool.mvl"))) << "the same scheme";
  // The same pixels. (The files' resolution chunk follows the screen, which
  // only the window's process has.)
  const QImage tool(QString::fromStdString(in("tool.png"))), window(QString::fromStdString(in("window.png")));
  ASSERT_FALSE(tool.isNull());
  EXPECT_EQ(window.convertToFormat(QImage::Format_RGB32), tool.convertToFormat(QImage::Format_RGB32))
      << "the same exported image";
  delete form.data();
}

}  // namespace
