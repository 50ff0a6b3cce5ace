// Recovery copies: where they live, that the writer runs aside from the
// program, and which copies count as left behind by a program that is gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "RecoveryCopy.h"
#include "TestSupport.h"

namespace {

using mv::RecoveryCopy;
using mv::test::TempDir;

/// Sets (or, with nullopt, unsets) an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The number of a process that has ended (and been reaped).
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(RecoveryCopy, StateFolderFollowsTheDesktopRules) {
  struct Row {
    std::optional<std::string> state, home;
    std::string expected;
  };
  const Row rows[] = {
      {"/x/state", "/home/u", "/x/state/marvolen"},
      {"relative/state", "/home/u", "/home/u/.local/state/marvolen"},  // only absolute paths count
      {"", "/home/u", "/home/u/.local/state/marvolen"},
      {std::nullopt, "/home/u", "/home/u/.local/state/marvolen"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    EnvGuard s("XDG_STATE_HOME", r.state);
    EnvGuard h("HOME", r.home);
    EXPECT_EQ(mv::StateFolder(), r.expected) << r.state.value_or("(unset)") << " " << r.home.value_or("(unset)");
  }
}

TEST(RecoveryCopy, WriterRunsInAChildAndTheCopyIsRemovedOnRequest) {
  TempDir dir;
  const std::string folder = (dir / "state" / "marvolen").string();  // made on the first write
  RecoveryCopy copy(folder);
  EXPECT_EQ(copy.Path(), folder + "/recovery-" + std::to_string(::getpid()) + ".mvl");

  ASSERT_TRUE(copy.Write([](const std::string& path) {
    std::ofstream(path) << ::getpid();
    return true;
  }));
  EXPECT_TRUE(copy.Wait());
  const std::string writer = ReadAll(copy.Path());
  ASSERT_FALSE(writer.empty());
  EXPECT_NE(writer, std::to_string(::getpid()));  // written by another process
  EXPECT_TRUE(copy.Finished());

  // A copy of a program that is still running is not offered.
  EXPECT_TRUE(RecoveryCopy::Orphans(folder).empty());

  copy.Remove();
  EXPECT_FALSE(std::filesystem::exists(copy.Path()));
}

TEST(RecoveryCopy, AFailingOrThrowingWriterIsReportedAndABusyWriterIsNotDoubled) {
  TempDir dir;
  RecoveryCopy copy(dir.path().string());
  ASSERT_TRUE(copy.Write([](const std::string&) -> bool { throw 1; }));
  EXPECT_FALSE(copy.Wait());

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The child waits until the pipe is closed on the parent's side.
  ASSERT_TRUE(copy.Write([&](const std::string&) {
    ::close(pipeFds[1]);
    char c;
    return ::read(pipeFds[0], &c, 1) == 0;
  }));
  EXPECT_FALSE(copy.Finished());
  EXPECT_FALSE(copy.Write([](const std::string&) { return true; }));  // still busy
  ::close(pipeFds[1]);
  ::close(pipeFds[0]);
  EXPECT_TRUE(copy.Wait());
}

TEST(RecoveryCopy, OrphansAreTheCopiesOfProgramsThatAreGone) {
  TempDir dir;
  const pid_t dead = DeadPid();
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  touch("recovery-" + std::to_string(dead) + ".mvl");            // left by a crash
  touch("recovery-" + std::to_string(::getpid()) + ".mvl");      // ours
  touch("recovery-1.mvl");                                       // a live process, not this program
  touch("recovery-x.mvl");                                       // not a copy's name
  touch("notes.mvl");
  const auto orphans = RecoveryCopy::Orphans(dir.path().string());
  ASSERT_EQ(orphans.size(), 2u);
  for (const std::string& o : orphans) {
    const bool expected = o == (dir / ("recovery-" + std::to_string(dead) + ".mvl")).string() ||
                          o == (dir / "recovery-1.mvl").string();
    EXPECT_TRUE(expected) << o;
  }
}

}  // namespace
