// main() for tests that need Qt: a QApplication exists before any test runs.
// Each test process keeps the program's state (recovery copies) in a folder
// of its own, so no test sees what another test, or the user, left there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  std::string state = (std::filesystem::temp_directory_path() / "mv-test-state-XXXXXX").string();
  if (::mkdtemp(state.data())) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove_all(state, ec);
  return result;
}
