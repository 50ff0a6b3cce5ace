// "Справка..." (F1): the desktop's browser first; when the desktop cannot open
// the page, the shipped page in the program's own help window, with its links
// working. Driven by the real F1 key and a real click on a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "HelpFrm.h"
#include "MainFrm.h"
#include "TestSupport.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A window with no plug-ins whose help page is `page`, shown and active.
struct HelpBench {
  explicit HelpBench(const std::string& page) {
    form = new TMainForm(nullptr, (dir.path() / "no plug-ins").string());
    form->HelpPage = page;
    form->show();
    QApplication::setActiveWindow(form);
    EXPECT_TRUE(QTest::qWaitForWindowActive(form));
    prompts.messages.clear();  // the missing-plug-in warnings of the first show
  }
  ~HelpBench() { delete form; }
  void PressF1() { QTest::keyClick(form, Qt::Key_F1); }

  CurrentDirGuard guard;
  TempDir dir;
  ScriptedPrompts prompts;
  TMainForm* form = nullptr;
};

TEST(Help, WhenTheDesktopCannotOpenThePageTheProgramShowsItWithWorkingLinks) {
  const std::filesystem::path page = BinDir() / "Marvolen.html";
  const std::string html = ReadFile(page);
  ASSERT_FALSE(html.empty()) << "the build ships the page";
  HelpBench bench(page.string());
  bench.prompts.desktopOpens = false;

  bench.PressF1();
  EXPECT_THAT(bench.prompts.opened, ElementsAre(page.string())) << "the desktop is asked first";
  ASSERT_NE(bench.form->HelpForm, nullptr);
  THelpForm* help = bench.form->HelpForm;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  EXPECT_TRUE(bench.prompts.messages.empty());

  // The page itself, read from the shipped file: every heading of the file is
  // shown as text, and none of its markup.
  QTextBrowser* browser = help->Browser;
  EXPECT_EQ(browser->source(), QUrl::fromLocalFile(QString::fromStdString(page.string())));
  const std::string shown = browser->toPlainText().toStdString();
  const std::regex heading("<h[12][^>]*>([^<]+)</h[12]>");
  int headings = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), heading), end; it != end; ++it, ++headings)
    EXPECT_THAT(shown, HasSubstr((*it)[1].str()));
  EXPECT_GE(headings, 5);
  EXPECT_THAT(shown, Not(HasSubstr("<h2")));

  // A link of the page, clicked: the viewer moves to its anchor.
  const std::regex link("<a href=\"#([a-z]+)\">([^<]+)</a>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, link));
  const std::string anchor = m[1].str(), text = m[2].str();
  help->resize(500, 300);
  QApplication::processEvents();
  ASSERT_EQ(browser->verticalScrollBar()->value(), 0);
  const QTextCursor found = browser->document()->find(QString::fromStdString(text));
  ASSERT_FALSE(found.isNull());
  QTextCursor inside = found;
  inside.setPosition(found.selectionStart() + 1);
  const QPoint at = browser->cursorRect(inside).center();
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(browser->source().fragment().toStdString(), anchor);
  EXPECT_GT(browser->verticalScrollBar()->value(), 0);

  // F1 again: the same window, not a second one.
  bench.PressF1();
  EXPECT_EQ(bench.form->HelpForm, help);
}

TEST(Help, NoWindowWhenTheDesktopOpensThePageAndAMessageWhenThereIsNoPage) {
  {
    HelpBench bench((BinDir() / "Marvolen.html").string());
    bench.PressF1();
    EXPECT_EQ(bench.prompts.opened.size(), 1u);
    EXPECT_EQ(bench.form->HelpForm, nullptr);
  }
  {
    HelpBench bench("/nonexistent/Marvolen.html");
    bench.prompts.desktopOpens = false;
    bench.PressF1();
    EXPECT_EQ(bench.form->HelpForm, nullptr);
    ASSERT_EQ(bench.prompts.messages.size(), 1u);
    EXPECT_THAT(bench.prompts.messages[0].text, HasSubstr("/nonexistent/Marvolen.html"));
  }
}

}  // namespace
