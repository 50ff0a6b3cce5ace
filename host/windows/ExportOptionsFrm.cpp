/*
 * Builds the option controls for one export format and reads them back. The constructor creates
 * only the controls of the format given, sets them from the options passed in, and leaves every
 * other control pointer null. Options() starts from that copy and overwrites only the fields of
 * the same format, so the fields of other formats pass through unchanged.
 */
#include "ExportOptionsFrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "FormFont.h"

namespace mv {

using exporting::ImageType;

namespace {

QSpinBox* MakeQuality(QWidget* parent, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName("QualityEdit");
  // A value outside 1..100 is clamped by the spin box.
  box->setRange(1, 100);
  box->setValue(value);
  return box;
}

QComboBox* MakeChoice(QWidget* parent, const char* name, std::initializer_list<const char*> items, int current) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  for (const char* item : items) box->addItem(QString::fromUtf8(item));
  // The index passed in selects the initial item, so it must match the order of the items listed.
  box->setCurrentIndex(current);
  return box;
}

}  // namespace

TExportOptionsForm::TExportOptionsForm(QWidget* parent, ImageType type, const exporting::ExportOptions& options)
    : QDialog(parent), type_(type), options_(options) {
  setObjectName("ExportOptionsForm");
  setWindowTitle(QString::fromUtf8("Параметры сохранения"));
  setFont(FormFont("Tahoma", 11));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  column->addLayout(form);
  switch (type) {
    case ImageType::Jpeg:
      QualityEdit = MakeQuality(this, options.JpegQuality);
      SubsamplingBox = MakeChoice(this, "SubsamplingBox", {"4:4:4 (полное)", "4:2:0 (вдвое меньше)"},
                                  options.JpegSubsample ? 1 : 0);
      form->addRow(QString::fromUtf8("Качество (1-100):"), QualityEdit);
      form->addRow(QString::fromUtf8("Разрешение цвета:"), SubsamplingBox);
      break;
    case ImageType::WebP: {
      LossyButton = new QRadioButton(QString::fromUtf8("С потерями"), this);
      LossyButton->setObjectName("LossyButton");
      LosslessButton = new QRadioButton(QString::fromUtf8("Без потерь"), this);
      LosslessButton->setObjectName("LosslessButton");
      (options.WebpLossless ? LosslessButton : LossyButton)->setChecked(true);
      QualityEdit = MakeQuality(this, options.WebpQuality);
      // A lossless choice disables quality at the start, and the connection keeps it in step:
      // quality is enabled exactly while "lossy" is checked.
      QualityEdit->setEnabled(!options.WebpLossless);
      connect(LossyButton, &QRadioButton::toggled, QualityEdit, &QWidget::setEnabled);
      form->addRow(LossyButton);
      form->addRow(QString::fromUtf8("Качество (1-100):"), QualityEdit);
      form->addRow(LosslessButton);
      break;
    }
    case ImageType::Png:
      CompressionBox = MakeChoice(this, "CompressionBox", {"Быстрое", "Обычное", "Наилучшее"},
                                  static_cast<int>(options.Png));
      form->addRow(QString::fromUtf8("Сжатие:"), CompressionBox);
      break;
    case ImageType::Tiff:
      CompressionBox = MakeChoice(this, "CompressionBox", {"Без сжатия", "LZW", "Deflate"},
                                  static_cast<int>(options.Tiff));
      form->addRow(QString::fromUtf8("Сжатие:"), CompressionBox);
      break;
    case ImageType::Bmp:
    case ImageType::Other:
      // These formats add no rows, leaving only the buttons.
      break;
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  SaveButton = new QPushButton(QString::fromUtf8("Сохранить"), this);
  SaveButton->setObjectName("SaveButton");
  SaveButton->setDefault(true);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelButton->setObjectName("CancelButton");
  buttons->addWidget(SaveButton);
  buttons->addWidget(CancelButton);
  column->addLayout(buttons);
  connect(SaveButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // The focus goes to quality only where it is shown and enabled; for lossless WebP it stays on
  // the default.
  if (QualityEdit && QualityEdit->isEnabled()) QualityEdit->setFocus();
  // The size is fixed to the layout's hint for the rows of this format.
  setFixedSize(sizeHint());
}

exporting::ExportOptions TExportOptionsForm::Options() const {
  // Starts from the copy given to the constructor, so fields of the other formats keep the
  // caller's values.
  exporting::ExportOptions o = options_;
  switch (type_) {
    case ImageType::Jpeg:
      o.JpegQuality = QualityEdit->value();
      // Must be read only for the type the form was built with: the other formats' controls are
      // null.
      o.JpegSubsample = SubsamplingBox->currentIndex() == 1;
      break;
    case ImageType::WebP:
      o.WebpLossless = LosslessButton->isChecked();
      o.WebpQuality = QualityEdit->value();
      break;
    case ImageType::Png: o.Png = static_cast<exporting::PngCompression>(CompressionBox->currentIndex()); break;
    case ImageType::Tiff: o.Tiff = static_cast<exporting::TiffCompression>(CompressionBox->currentIndex()); break;
    case ImageType::Bmp:
    case ImageType::Other: break;
  }
  return o;
}

}  // namespace mv
