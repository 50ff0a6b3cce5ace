// A filter that kills its process on an image 7 pixels wide and leaves every
// other image as it is: a plug-in that brings a batch worker down.
#include <csignal>

#include "MvPlugin.h"

namespace {

MvServices* g_services = nullptr;

class CrashFilter final : public MvFilter {
 public:
  std::string GetAuthor() override { return "test"; }
  std::string GetCompany() override { return "test"; }
  std::string GetRights() override { return ""; }
  std::string GetWebAddress() override { return ""; }
  std::string GetEmail() override { return ""; }
  std::string GetIdentifier() override { return "F_Crash"; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }
  bool SupportsChannels() override { return true; }
  bool UsesChannelMask() override { return false; }
  bool ApplyChannels(int image, std::uint8_t) override {
    // SIGKILL: no handler (nor a sanitizer's) gets to report it.
    if (g_services->GetImageWidth(image) == 7) std::raise(SIGKILL);
    return true;
  }
  bool Apply(int, int) override { return false; }
  std::string GetName() override { return "Crash"; }
};

}  // namespace

MV_EXPORT MvPlugin* PluginEntry(MvServices* services) {
  g_services = services;
  return new CrashFilter;
}
