// The textfile: replaced whole, its temporary file made anew beside it
// whatever stands at the temporary names, and a running monitor's writes
// that fail told once.
#include "textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string content(const std::string &path) {
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  return got.str();
}

void put_content(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A folder of its own for each test, removed with what is left in it.
class textfile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bandview-textfile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    path = dir + "/bandview.prom";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, path;
};

TEST_F(textfile, ReplacedWholeWithNothingLeftBeside) {
  ASSERT_TRUE(replace_file(path, {"first\n"}));
  // A reader that opened the file before keeps reading the old one whole.
  std::ifstream before(path);
  ASSERT_TRUE(replace_file(path, {"sec", "", "ond\n"}));
  std::stringstream old;
  old << before.rdbuf();
  EXPECT_EQ(content(path), "second\n");
  EXPECT_EQ(old.str(), "first\n");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(access(temporary_name(path).c_str(), F_OK), 0);
  EXPECT_FALSE(replace_file(dir + "/no/such/dir/f.prom", {"x"}));
  EXPECT_EQ(errno, ENOENT);
  // A folder where the file should be stays, and nothing is left beside.
  const std::string folder = dir + "/folder.prom";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_FALSE(replace_file(folder, {"x"}));
  EXPECT_EQ(errno, EISDIR);
  struct stat st;
  EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_NE(access((folder + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(access(temporary_name(folder).c_str(), F_OK), 0);
}

// Links planted where the temporary file goes, as another user who may
// write the folder would: at the name of earlier versions, and at this
// process's own name, to a file and to a name that does not exist yet.
// Nothing is written through them; the textfile itself, as a link, is
// replaced by the file. A regular file at the own name (a killed run's)
// is replaced too. The file has the mode it always had.
TEST_F(textfile, NothingAtTheTemporaryNamesIsFollowed) {
  const std::string secret = dir + "/secret", absent = dir + "/absent";
  put_content(secret, "keep\n", 0600);
  const std::string own = temporary_name(path);
  EXPECT_EQ(own, path + "." + std::to_string(getpid()) + ".tmp");
  const struct {
    const char *what;
    std::string at, target;
  } plants[] = {
      {"a link at the old name", path + ".tmp", secret},  {"a link at the own name", own, secret},
      {"a link to nothing at the own name", own, absent}, {"the textfile a link", path, secret},
      {"a killed run's file at the own name", own, ""},
  };
  const mode_t mask = umask(0);
  umask(mask);
  for (const auto &p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove(own);
    fs::remove(path);
    if (p.target.empty()) {
      put_content(p.at, "stale\n", 0600);
    } else {
      ASSERT_EQ(symlink(p.target.c_str(), p.at.c_str()), 0);
    }
    ASSERT_TRUE(replace_file(path, {"new\n"}));
    EXPECT_EQ(content(secret), "keep\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    EXPECT_EQ(content(path), "new\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
    EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
  }
  // The link at the old name is not this program's to remove.
  EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
}

// The file cannot be written for a while (here its folder is missing):
// one line when it starts, one when it is written again, none between.
TEST_F(textfile, AFailingWriteIsToldOnceAndItsEnd) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *messages = open_memstream(&text, &size);
  ASSERT_NE(messages, nullptr);
  const std::string in = dir + "/later/bandview.prom";
  textfile_writer writer(messages);
  EXPECT_FALSE(writer.write(in, {"1\n"}));
  EXPECT_FALSE(writer.write(in, {"2\n"}));
  ASSERT_EQ(mkdir((dir + "/later").c_str(), 0755), 0);
  EXPECT_TRUE(writer.write(in, {"3\n"}));
  EXPECT_TRUE(writer.write(in, {"4\n"}));
  EXPECT_EQ(content(in), "4\n");
  fs::remove_all(dir + "/later");
  EXPECT_FALSE(writer.write(in, {"5\n"}));
  std::fclose(messages);
  const std::string told(text, size);
  std::free(text);
  EXPECT_EQ(told, "bandview: cannot write " + in + ": No such file or directory\n" +
                      "bandview: " + in + " written again\n" + "bandview: cannot write " + in +
                      ": No such file or directory\n");
}

}  // namespace
