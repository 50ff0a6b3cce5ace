// ReplacingFile: what is replaced through links, with which mode, under
// which names, and what a failed write leaves behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReplacingFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A user id nobody on the test machine logs in as: "another user".
constexpr uid_t kOtherUser = 54321;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool Replace(const fs::path& target, const std::string& text, int* error = nullptr) {
  mv::ReplacingFile file(target.string());
  const bool ok = file.WriteAll(text.data(), text.size()) && file.Commit();
  if (error) *error = file.Error();
  return ok;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override { savedMask = ::umask(022); }
  void TearDown() override { ::umask(savedMask); }
  mv::test::TempDir dir;
  mode_t savedMask = 0;
};

// A link in a sticky folder everyone may write to (as /tmp) is followed only
// when the user or the folder's owner made it: the kernel refuses to open the
// others for writing, and so do we, whether or not the kernel enforces it.
TEST_F(ReplacingFileTest, LinksInSharedFoldersFollowTheKernelRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "making links of another user needs root";
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"planted by another user", 01777, 0, kOtherUser, false},
      {"the user's own link", 01777, 0, 0, true},
      {"made by the folder's owner", 01777, kOtherUser, kOtherUser, true},
      {"folder not sticky", 0777, 0, kOtherUser, true},
      {"sticky, not world-writable", 01775, 0, kOtherUser, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = dir / ("shared" + std::to_string(n));
    const fs::path victim = dir / ("victim" + std::to_string(n++));
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    Write(victim, "ssh-ed25519 the user's key\n");
    fs::create_symlink(victim, shared / "board.mvl");
    ASSERT_EQ(::lchown((shared / "board.mvl").c_str(), c.linkOwner, 0), 0);

    int error = 0;
    EXPECT_EQ(Replace(shared / "board.mvl", "new", &error), c.followed);
    EXPECT_EQ(Read(victim), c.followed ? "new" : "ssh-ed25519 the user's key\n");
    if (!c.followed) {
      EXPECT_EQ(error, EACCES);
    }
    // The link stays a link, and nothing else is left in the shared folder.
    EXPECT_TRUE(fs::is_symlink(shared / "board.mvl"));
    EXPECT_EQ(Names(shared), std::vector<std::string>{"board.mvl"});
  }
}

// Through a link, the file replaced is the one the link names, and it takes
// the permission bits of the file it replaces only when that is the user's
// own regular file, never the set-id or sticky bits.
TEST_F(ReplacingFileTest, ModeComesOnlyFromTheUsersOwnFile) {
  struct Case {
    const char* name;
    mode_t mode;
    bool own;
    mode_t expected;
  };
  const Case cases[] = {
      {"own file", 0640, true, 0640},
      {"own file with set-id bits", 06755, true, 0755},
      {"another user's set-id file", 06777, false, 0644},  // a new file's mode under umask 022
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.own && ::geteuid() != 0) {
      continue;
    }
    const fs::path real = dir / ("real" + std::to_string(n));
    const fs::path link = dir / ("link" + std::to_string(n++) + ".png");
    Write(real, "old");
    if (!c.own) {
      ASSERT_EQ(::chown(real.c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    fs::create_symlink(real.filename(), link);  // a relative link
    ASSERT_TRUE(Replace(link, "new"));
    EXPECT_EQ(Read(real), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ModeOf(real), c.expected);
  }
}

TEST_F(ReplacingFileTest, DanglingLinkCreatesTheFileItNames) {
  fs::create_directory(dir / "sub");
  fs::create_symlink("sub/new.mvl", dir / "link.mvl");
  ASSERT_TRUE(Replace(dir / "link.mvl", "data"));
  EXPECT_EQ(Read(dir / "sub" / "new.mvl"), "data");
  EXPECT_TRUE(fs::is_symlink(dir / "link.mvl"));
}

// The temporary name does not grow with the target's: every length the file
// system accepts can be written.
TEST_F(ReplacingFileTest, EveryNameLengthTheFileSystemAcceptsCanBeWritten) {
  for (std::size_t length : {1u, 234u, 235u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    Write(dir / name, "old");
    EXPECT_TRUE(Replace(dir / name, "new"));
    EXPECT_EQ(Read(dir / name), "new");
    fs::remove(dir / name);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ReplacingFileTest, OnlyRegularFilesAreReplaced) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("folder", dir / "to-folder");
  int error = 0;
  EXPECT_FALSE(Replace(dir / "folder", "x", &error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_FALSE(Replace(dir / "to-folder", "x"));
  EXPECT_FALSE(Replace(dir / "pipe", "x"));  // and does not wait for a reader
  EXPECT_FALSE(Replace(dir / "no-such-folder" / "f", "x"));
  EXPECT_FALSE(Replace("", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder", "pipe", "to-folder"}));
}

// Under a file-size limit the write fails instead of the process dying of
// SIGXFSZ; the previous file stays and no temporary file is left.
TEST_F(ReplacingFileTest, FileSizeLimitFailsTheWriteNotTheProcess) {
  Write(dir / "p.mvl", "the previous file");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);  // as a freshly started process
    mv::IgnoreWriteSignals();
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    mv::ReplacingFile file((dir / "p.mvl").string());
    const std::string big(100000, 'x');
    const bool written = file.WriteAll(big.data(), big.size());
    const bool committed = file.Commit();
    ::_exit(!written && !committed && file.Error() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(dir / "p.mvl"), "the previous file");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"p.mvl"});
}

}  // namespace
