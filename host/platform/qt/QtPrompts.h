// The UI seam on Qt: message boxes (application title as caption, always on
// top), file dialogs, the desktop's file handler, pending-event processing.
#pragma once

#include <QStringList>

#include "Prompts.h"

namespace mv {

class QtPrompts final : public Prompts {
 public:
  MessageResult ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons, void* owner) override;
  /// File dialogs open where StartOfDialog says: the first of a run in the
  /// user's pictures folder (or home), later ones where the user last chose a
  /// file. That folder is kept for the run only.
  bool OpenFileDialog(FileDialogRequest& request) override;
  bool SaveFileDialog(FileDialogRequest& request) override;
  /// Through xdg-open when there is one, whose exit status says whether the
  /// desktop could open the file (waiting up to kDesktopAnswerMs, the window
  /// alive meanwhile; a handler still running then is taken as success and
  /// left running); otherwise through Qt's own desktop services.
  bool OpenWithDesktop(const std::string& path) override;
  void ProcessMessages() override;

  /// The folder the user last chose a file in ("" before the first choice).
  const std::string& LastFolder() const { return lastFolder_; }

  static constexpr int kDesktopAnswerMs = 3000;

 private:
  bool RunDialog(FileDialogRequest& request, bool save);

  std::string lastFolder_;
};

/// Makes Qt's own texts (file dialogs, standard buttons, its questions)
/// Russian, as the rest of the program, with Qt's Russian translations
/// (Debian package qt6-translations-l10n), and makes Russian the default
/// locale. false when the translations are not there; the program then goes
/// on with Qt's English texts.
bool InstallQtTranslations();

/// "name|mask|name|mask" (masks separated by ';') as Qt name filters
/// ("name (*.a *.b)"), one per pair; a trailing odd name gets "*".
QStringList ToQtNameFilters(const std::string& filter);

}  // namespace mv
