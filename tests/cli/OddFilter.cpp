// A filter whose identifier and name hold every character JSON must escape,
// and Cyrillic text, to check how marvolen-cli reports plug-in texts. Its
// processing leaves the image as it is.
#include "FixtureFilter.h"
#include "MvPlugin.h"
#include "MvText.h"

namespace {

MvServices* g_services = nullptr;

class OddFilter final : public FixtureFilter {
 public:
  std::string GetIdentifier() override { return "F_Odd\"\\"; }
  bool ApplyChannels(int, std::uint8_t) override { return g_services != nullptr; }
  // Byte 0x98 becomes U+0098, a C1 control that terminals act on.
  std::string GetName() override { return mv::Utf8ToCp1251("Странный \"фильтр\"\t\\\x01/") + "\x98"; }
};

}  // namespace

MV_EXPORT MvPlugin* PluginEntry(MvServices* services) {
  g_services = services;
  return new OddFilter;
}
