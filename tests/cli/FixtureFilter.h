// What the cli tests' fixture filters all answer alike: texts of their own
// kind, a plug-in that starts and stops, honours channels without a mask and
// has no plain processing. Each fixture adds its identifier, name and work.
#pragma once

#include <string>

#include "MvPlugin.h"

class FixtureFilter : public MvFilter {
 public:
  std::string GetAuthor() override { return "test"; }
  std::string GetCompany() override { return "test"; }
  std::string GetRights() override { return ""; }
  std::string GetWebAddress() override { return ""; }
  std::string GetEmail() override { return ""; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }
  bool SupportsChannels() override { return true; }
  bool UsesChannelMask() override { return false; }
  bool Apply(int, int) override { return false; }
};
