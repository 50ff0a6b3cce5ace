// "Параметры сохранения": the options of one export format, asked after the
// file dialog when the chosen loader takes options and the format has any.
// Enter saves with the options shown (the "Сохранить" button is the default),
// Escape or "Отмена" cancels the export.
//
// The form only edits a copy of the options; the caller keeps the session's
// last choice and takes Options() after an accepted exec().
#pragma once

#include <QDialog>

#include "ExportPlan.h"

class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace mv {

class TExportOptionsForm : public QDialog {
  Q_OBJECT

 public:
  /// `type` must have options (exporting::HasOptions).
  TExportOptionsForm(QWidget* parent, exporting::ImageType type, const exporting::ExportOptions& options);

  /// The options as the form shows them.
  exporting::ExportOptions Options() const;

  // The components of the format shown; the others are null.
  QSpinBox* QualityEdit = nullptr;       ///< JPEG, WebP lossy
  QComboBox* SubsamplingBox = nullptr;   ///< JPEG
  QRadioButton* LossyButton = nullptr;   ///< WebP
  QRadioButton* LosslessButton = nullptr;
  QComboBox* CompressionBox = nullptr;   ///< PNG, TIFF
  QPushButton* SaveButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  exporting::ImageType type_;
  exporting::ExportOptions options_;
};

}  // namespace mv
