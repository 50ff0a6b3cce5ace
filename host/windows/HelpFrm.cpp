/*
 * A top-level window whose whole client area is one QTextBrowser; ShowPage loads a local HTML file
 * into it and, when that page declares a title, adds it to the window title.
 */
#include "HelpFrm.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace mv {

THelpForm::THelpForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("HelpForm");
  setWindowTitle(QString::fromUtf8("Справка"));
  resize(760, 600);
  Browser = new QTextBrowser(this);
  Browser->setObjectName("Browser");
  Browser->setOpenLinks(true);          // anchors and local pages open here
  Browser->setOpenExternalLinks(true);  // the web goes to the desktop
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Browser);
}

void THelpForm::ShowPage(const std::string& path) {
  // A file URL lets relative links inside the page resolve against the page's own folder.
  Browser->setSource(QUrl::fromLocalFile(QString::fromStdString(path)), QTextDocument::HtmlResource);
  if (!Browser->documentTitle().isEmpty())
    setWindowTitle(QString::fromUtf8("Справка: ") + Browser->documentTitle());
}

}  // namespace mv
