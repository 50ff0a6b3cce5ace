// "Параметры сохранения" with real key presses: Enter saves with what the
// form shows, Escape cancels, and each format shows its own choices.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "ExportOptionsFrm.h"

namespace mv {
namespace {

using exporting::ExportOptions;
using exporting::ImageType;

// Shows the form as the main window does (modal) and waits for it.
void Show(TExportOptionsForm& form) {
  // open() shows the dialog modally without blocking, so the test can go on to send keys. Waiting
  // for exposure and then activation makes sure the simulated keys reach this window.
  form.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

TEST(ExportOptionsForm, EnterSavesWithTheTypedQualityAndTheChosenSampling) {
  ExportOptions start;
  TExportOptionsForm form(nullptr, ImageType::Jpeg, start);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Параметры сохранения"));
  ASSERT_TRUE(form.QualityEdit && form.SubsamplingBox);
  // 92 is what a default ExportOptions puts into the quality box for JPEG.
  EXPECT_EQ(form.QualityEdit->value(), 92);
  Show(form);
  // Down arrow on the closed combo box picks 4:2:0.
  form.SubsamplingBox->setFocus();
  // A closed combo box moves to the next item on Down. The test expects that move to set
  // JpegSubsample.
  QTest::keyClick(form.SubsamplingBox, Qt::Key_Down);
  form.QualityEdit->setFocus();
  // Selecting first makes the typed "55" replace 92; without it the digits would be appended to
  // the old value.
  form.QualityEdit->selectAll();
  QTest::keyClicks(form.QualityEdit, "55");
  // Return triggers the dialog's default button, which accepts with the values the widgets hold at
  // that moment.
  QTest::keyClick(form.QualityEdit, Qt::Key_Return);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  const ExportOptions o = form.Options();
  EXPECT_EQ(o.JpegQuality, 55);
  EXPECT_TRUE(o.JpegSubsample);
  // Options() carries over the fields of the start options that this format's form does not edit.
  EXPECT_EQ(o.WebpQuality, start.WebpQuality) << "other formats' choices are kept";
}

TEST(ExportOptionsForm, EscapeCancels) {
  TExportOptionsForm form(nullptr, ImageType::Png, ExportOptions{});
  Show(form);
  // Escape is sent to a child widget; it reaches the dialog, which rejects and hides.
  QTest::keyClick(form.CompressionBox, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
}

TEST(ExportOptionsForm, WebpQualityOnlyForTheLossyBitstream) {
  ExportOptions start;
  start.WebpLossless = true;
  TExportOptionsForm form(nullptr, ImageType::WebP, start);
  Show(form);
  EXPECT_TRUE(form.LosslessButton->isChecked());
  EXPECT_FALSE(form.QualityEdit->isEnabled());
  // The click lands 6 pixels from the left edge, at mid-height, so it hits the radio indicator
  // rather than the end of the label.
  QTest::mouseClick(form.LossyButton, Qt::LeftButton, {}, QPoint(6, form.LossyButton->height() / 2));
  EXPECT_TRUE(form.QualityEdit->isEnabled());
  // Saving right after the switch checks that the lossy choice is what Options() reports.
  QTest::mouseClick(form.SaveButton, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.Options().WebpLossless);
}

TEST(ExportOptionsForm, CompressionChoicesOfPngAndTiff) {
  struct Row {
    ImageType type;
    QStringList items;
  };
  const Row rows[] = {
      {ImageType::Png, {"Быстрое", "Обычное", "Наилучшее"}},
      {ImageType::Tiff, {"Без сжатия", "LZW", "Deflate"}},
  };
  for (const Row& r : rows) {
    // The form is never shown: Options() reads the widget state directly.
    TExportOptionsForm form(nullptr, r.type, ExportOptions{});
    QStringList items;
    for (int i = 0; i < form.CompressionBox->count(); ++i) items << form.CompressionBox->itemText(i);
    EXPECT_EQ(items, r.items);
    // Index 2 is the third item of each list, which maps to Best for PNG and to Deflate for TIFF.
    form.CompressionBox->setCurrentIndex(2);
    const ExportOptions o = form.Options();
    if (r.type == ImageType::Png)
      EXPECT_EQ(o.Png, exporting::PngCompression::Best);
    else
      EXPECT_EQ(o.Tiff, exporting::TiffCompression::Deflate);
  }
}

}  // namespace
}  // namespace mv
