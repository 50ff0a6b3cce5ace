// A host window for tests that records the status texts plug-ins and the
// model report (services entry 47) and ignores everything else.
#pragma once

#include <string>
#include <vector>

#include "HostServices.h"

namespace mv::test {

class StatusRecorder final : public HostWindow {
 public:
  void* MainWindowHandle() override { return nullptr; }
  void* BoardWindowHandle() override { return nullptr; }
  void RefreshBoard() override {}
  void ShowProgress(bool) override {}
  void SetProgressMin(int) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void ShowStatus(const std::string& text, int) override { events.push_back(text); }
  std::vector<std::string> events;
};

}  // namespace mv::test
