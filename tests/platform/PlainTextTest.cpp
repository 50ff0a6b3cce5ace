// Texts from files reach the user's eyes as the characters they are made of.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "QtPrompts.h"

namespace {

// Message texts carry file names and identifiers: a box shows markup as the
// characters it is made of, never as a heading, a picture or a link.
TEST(QtPrompts, MessagesAreShownAsPlainText) {
  const QString markup = "<h1 style='color:red'>big</h1><a href='http://x'>link</a>";
  QLabel* shown = nullptr;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->findChild<QLabel*>("qt_msgbox_label");
    if (shown) {
      EXPECT_EQ(shown->textFormat(), Qt::PlainText);
      EXPECT_EQ(shown->text(), markup);
    }
    box->done(0);
  });
  mv::QtPrompts prompts;
  prompts.ShowMessage(markup.toStdString(), mv::MessageIcon::Error, mv::MessageButtons::Ok, nullptr);
  EXPECT_NE(shown, nullptr);
}

}  // namespace
