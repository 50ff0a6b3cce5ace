// The help window: the help page shown inside the program when the desktop
// cannot open it (no browser, no handler for HTML). A plain HTML viewer over
// the shipped page: its links move within the page and to other local pages;
// links to the web go to the desktop's browser.
#pragma once

#include <string>

#include <QWidget>

class QTextBrowser;

namespace mv {

class THelpForm : public QWidget {
  Q_OBJECT

 public:
  explicit THelpForm(QWidget* parent = nullptr);

  /// Shows the page at `path` (an HTML file), read from the file itself.
  void ShowPage(const std::string& path);

  QTextBrowser* Browser;
};

}  // namespace mv
