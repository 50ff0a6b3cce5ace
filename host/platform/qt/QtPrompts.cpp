#include "QtPrompts.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include "AppInfo.h"

namespace mv {

QStringList ToQtNameFilters(const std::string& filter) {
  if (filter.empty()) return {};
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i < parts.size(); i += 2) {
    const QString name = parts[i];
    QString mask = i + 1 < parts.size() ? parts[i + 1] : QString("*");
    mask.replace(';', ' ');
    if (name.isEmpty() && mask.trimmed().isEmpty()) continue;
    mask = mask.simplified();
    // A name that already shows its pattern ("Marvolen Project (*.mvl)") is
    // used as it is: Qt reads the pattern from the parentheses.
    if (name.endsWith("(" + mask + ")"))
      out << name;
    else
      out << QString("%1 (%2)").arg(name, mask);
  }
  return out;
}

MessageResult QtPrompts::ShowMessage(const std::string& text, MessageIcon icon, MessageButtons buttons, void* owner) {
  QMessageBox box(static_cast<QWidget*>(owner));
  box.setWindowTitle(QString::fromUtf8(kApplicationTitle));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::None: break;
  }
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  if (buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel) {
    yes = box.addButton(QString::fromUtf8("Да"), QMessageBox::YesRole);
    no = box.addButton(QString::fromUtf8("Нет"), QMessageBox::NoRole);
    if (buttons == MessageButtons::YesNoCancel) {
      // Escape and the close button answer Отмена.
      box.setEscapeButton(box.addButton(QString::fromUtf8("Отмена"), QMessageBox::RejectRole));
    }
  } else {
    box.addButton(QMessageBox::Ok);
  }
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
  if (buttons == MessageButtons::YesNo) return box.clickedButton() == yes ? MessageResult::Yes : MessageResult::No;
  if (buttons == MessageButtons::YesNoCancel) {
    if (box.clickedButton() == yes) return MessageResult::Yes;
    return box.clickedButton() == no ? MessageResult::No : MessageResult::Cancel;
  }
  return MessageResult::Ok;
}

bool QtPrompts::RunDialog(FileDialogRequest& request, bool save) {
  QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile
                          : request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const QStringList filters = ToQtNameFilters(request.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const int index = std::clamp(request.filterIndex, 1, static_cast<int>(filters.size()));
    dialog.selectNameFilter(filters[index - 1]);
  }
  if (save && !request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  // Never the current directory, which is the plug-in folder.
  const DialogStart start =
      StartOfDialog(request, lastFolder_,
                    QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString(),
                    QDir::homePath().toStdString());
  dialog.setDirectory(QString::fromStdString(start.folder));
  if (!start.name.empty()) dialog.selectFile(QString::fromStdString(start.name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  request.fileName = dialog.selectedFiles().first().toStdString();
  request.fileNames.clear();
  for (const QString& file : dialog.selectedFiles()) request.fileNames.push_back(file.toStdString());
  lastFolder_ = FolderOf(request.fileName);
  request.filterIndex = std::max(1, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
  return true;
}

bool QtPrompts::OpenFileDialog(FileDialogRequest& request) { return RunDialog(request, false); }

bool QtPrompts::SaveFileDialog(FileDialogRequest& request) { return RunDialog(request, true); }

bool QtPrompts::OpenWithDesktop(const std::string& path) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));

  // xdg-open answers in its exit status. It ends at once when it hands the
  // file to the desktop, and runs on while a program it started in the
  // foreground is open: wait a little for the answer, then take "still
  // running" for success. Its messages go to our standard error.
  auto* process = new QProcess;
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setProgram(opener);
  process->setArguments({QString::fromStdString(path)});
  QEventLoop loop;
  QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kDesktopAnswerMs, &loop, &QEventLoop::quit);
  process->start();
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  if (process->state() != QProcess::NotRunning) loop.exec();
  if (process->state() == QProcess::NotRunning) {
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return opened;
  }
  // Left running (deleting a QProcess would kill what the user is looking
  // at); it frees itself when it ends.
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  return true;
}

bool InstallQtTranslations() {
  // Russian by default for what Qt formats by locale, too (the file types
  // named in file dialogs, numbers in its widgets).
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void QtPrompts::ProcessMessages() { QCoreApplication::processEvents(); }

}  // namespace mv
