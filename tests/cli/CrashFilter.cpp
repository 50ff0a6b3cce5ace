// A filter that kills its process on an image 7 pixels wide and leaves every
// other image as it is: a plug-in that brings a batch worker down.
#include <csignal>

#include "FixtureFilter.h"
#include "MvPlugin.h"

namespace {

MvServices* g_services = nullptr;

class CrashFilter final : public FixtureFilter {
 public:
  std::string GetIdentifier() override { return "F_Crash"; }
  bool ApplyChannels(int image, std::uint8_t) override {
    // SIGKILL: no handler (nor a sanitizer's) gets to report it.
    if (g_services->GetImageWidth(image) == 7) std::raise(SIGKILL);
    return true;
  }
  std::string GetName() override { return "Crash"; }
};

}  // namespace

MV_EXPORT MvPlugin* PluginEntry(MvServices* services) {
  g_services = services;
  return new CrashFilter;
}
