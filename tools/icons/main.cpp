// marvolen-icons OUTDIR SIZE...: writes the program's icon as OUTDIR/SIZE.png
// for every size given, drawn by the same code as the window icon, so the
// icons the desktop shows are the program's own. Run at build time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QImage>
#include <QString>

#include "AppIcon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: marvolen-icons OUTDIR SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString file = QString::fromLocal8Bit(argv[1]) + "/" + QString::number(size) + ".png";
    if (size <= 0 || !mv::ApplicationIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "marvolen-icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
