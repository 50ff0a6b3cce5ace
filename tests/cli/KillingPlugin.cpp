// A plug-in library whose entry point ends the whole process, as a crashing
// plug-in would: checks that marvolen-cli leaves nothing behind when that
// happens while it loads its plug-ins.
#include <csignal>

#include "MvPlugin.h"

MV_EXPORT MvPlugin* PluginEntry(MvServices*) {
  std::raise(SIGKILL);
  return nullptr;
}
