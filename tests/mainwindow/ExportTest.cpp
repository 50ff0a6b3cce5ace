// Export from the main window with our real loader plug-ins: the typed name
// picks the format, the options window appears for formats that have options
// and its choice is kept for the session, progress moves, and Escape pressed
// during the export stops it with the old file untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "ExportOptionsFrm.h"
#include "MainFrm.h"
#include "SchemeManager.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
namespace fs = std::filesystem;

namespace {

class Export : public ::testing::Test {
 protected:
  Export() {
    fs::create_directory(dir.path() / "Plugins");
    for (const char* name : {"bmp", "png", "webp"})
      fs::copy_file(BinDir() / "Plugins" / (std::string(name) + ".plugin"),
                    dir.path() / "Plugins" / (std::string(name) + ".plugin"));
    fs::current_path(dir.path());
    form = new TMainForm(nullptr, (dir.path() / "Plugins").string());
    // A tall node, so that the writers report progress many times.
    const int w = 40, h = 3000;
    std::vector<MvPixel> block(std::size_t(w) * h);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = MvPixel(i * 2654435761u) & 0x00FFFFFFu;
    std::vector<MvPixel*> columns(w);
    for (int x = 0; x < w; ++x) columns[x] = block.data() + std::size_t(x) * h;
    form->SchemeManager->AddImageAt(columns.data(), w, h, 0, 0);
    form->SchemeManager->SetSelected(0, true);
  }
  ~Export() override { delete form.data(); }

  // Runs the export command with the file dialog answered; `inOptions` acts on
  // the options window once it is up (null: the window must not appear).
  bool RunExport(const std::string& typed, int entry, std::function<void(TExportOptionsForm&)> inOptions) {
    prompts.dialogAnswers.push_back({(dir.path() / typed).string(), entry});
    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (auto* form = qobject_cast<TExportOptionsForm*>(QApplication::activeModalWidget())) {
        shown = true;
        inOptions(*form);
      }
    });
    this->form->N35->trigger();
    QCoreApplication::processEvents();  // the timer, when no window was there to run it
    return shown;
  }

  std::string status() const { return form->InformationLabel->text().toStdString(); }

  TempDir dir;
  CurrentDirGuard guard;
  ScriptedPrompts prompts;
  QPointer<TMainForm> form;
};

TEST_F(Export, TypedNamePicksTheFormatAndTheOptionsAreKept) {
  // Entries: BMP 1, PNG 2, WebP 3. "picture" with PNG chosen gets ".png";
  // the options window comes up; "Наилучшее" and Enter.
  const bool shown = RunExport("picture", 2, [](TExportOptionsForm& f) {
    f.CompressionBox->setFocus();
    QTest::keyClick(f.CompressionBox, Qt::Key_Down);
    QTest::keyClick(f.CompressionBox, Qt::Key_Return);
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(form->ExportChoices.Png, exporting::PngCompression::Best);
  QImage png(QString::fromStdString((dir.path() / "picture.png").string()));
  EXPECT_EQ(png.size(), QSize(40, 3000));

  // The next PNG export starts from the choice kept; Escape cancels the export.
  int kept = -1;
  EXPECT_TRUE(RunExport("second", 2, [&](TExportOptionsForm& f) {
    kept = f.CompressionBox->currentIndex();
    QTest::keyClick(&f, Qt::Key_Escape);
  }));
  EXPECT_EQ(kept, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "second.png"));

  // A typed extension wins over the chosen entry; BMP has no options window.
  EXPECT_TRUE(RunExport("typed.webp", 1, [](TExportOptionsForm& f) { QTest::keyClick(&f, Qt::Key_Return); }));
  std::ifstream webp(dir.path() / "typed.webp", std::ios::binary);
  char head[12] = {};
  webp.read(head, 12);
  EXPECT_EQ(std::string(head + 8, 4), "WEBP");
  EXPECT_FALSE(RunExport("plain.BMP", 2, [](TExportOptionsForm&) {}));
  EXPECT_TRUE(fs::exists(dir.path() / "plain.BMP"));
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(Export, ProgressMovesAndEscapeStopsTheExportLeavingTheOldFile) {
  const fs::path target = dir.path() / "old.bmp";
  std::ofstream(target) << "keep me";
  int maximum = 0, positions = 0;
  // The host lets Qt deliver events whenever a loader reports progress: the
  // first time round, the user presses Escape.
  prompts.onProcess = [&] {
    if (!form->ProgressBar->isHidden()) {
      maximum = std::max(maximum, form->ProgressBar->maximum());
      ++positions;
      if (positions == 3)
        QCoreApplication::postEvent(form.data(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
    QCoreApplication::processEvents();
  };
  prompts.answers.push_back(MessageResult::Yes);  // replace the existing file
  EXPECT_FALSE(RunExport("old", 1, [](TExportOptionsForm&) {}));
  EXPECT_EQ(maximum, 3000);
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Plugins", "old.bmp"})) << "no temporary file left";
  EXPECT_EQ(status(), "Сохранение изображения отменено, файл не изменён");
  EXPECT_TRUE(form->ProgressBar->isHidden());
  ASSERT_EQ(prompts.messages.size(), 1u) << "only the question about the existing file";
  EXPECT_NE(prompts.messages[0].text.find("уже существует"), std::string::npos);

  // Without Escape the same export goes through and replaces the file.
  prompts.onProcess = [] { QCoreApplication::processEvents(); };
  prompts.answers.push_back(MessageResult::Yes);
  EXPECT_FALSE(RunExport("old", 1, [](TExportOptionsForm&) {}));
  EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), QSize(40, 3000));
}

}  // namespace
