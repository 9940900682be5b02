// Files written whole or not at all, and files that change while they are
// read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/brisvel_error.h"
#include "data/readers/text_file.h"
#include "data/system/atomic_file.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

std::string listing(const std::string& dir) {
  return run_shell("ls -A '" + dir + "'").out;
}

std::string new_dir(const std::string& name) {
  const std::string dir = temp_dir() + "/" + name;
  EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  return dir;
}

TEST(AtomicFile, TheTargetAppearsOnlyWhenCommitted) {
  const std::string dir = new_dir("atomic-commit");
  const std::string target = dir + "/out";
  {
    AtomicFile file(target);
    file.stream() << "new";
    EXPECT_FALSE(file_exists(target));
    file.commit();
  }
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(listing(dir), "out\n");
}

TEST(AtomicFile, AnUncommittedFileLeavesTheOldTarget) {
  const std::string dir = new_dir("atomic-abandon");
  const std::string target = dir + "/out";
  ASSERT_EQ(std::system(("echo old > '" + target + "'").c_str()), 0);
  {
    AtomicFile file(target);
    file.stream() << "half";
  }
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(listing(dir), "out\n");
}

// Two writers of one path: the last to commit wins whole, never a mix.
TEST(AtomicFile, TwoWritersNeverMix) {
  const std::string dir = new_dir("atomic-two");
  const std::string target = dir + "/out";
  AtomicFile first(target), second(target);
  first.stream() << std::string(100000, 'a');
  second.stream() << std::string(10, 'b');
  second.commit();
  first.commit();
  EXPECT_EQ(read_file(target), std::string(100000, 'a'));
  EXPECT_EQ(listing(dir), "out\n");
}

// A link is followed: the file it names is replaced, the link stays.
TEST(AtomicFile, ALinkedTargetIsReplacedBehindTheLink) {
  const std::string dir = new_dir("atomic-link");
  ASSERT_EQ(std::system(("echo old > '" + dir + "/real' && ln -s real '" + dir +
                         "/link'")
                            .c_str()),
            0);
  AtomicFile file(dir + "/link");
  file.stream() << "new";
  file.commit();
  EXPECT_EQ(read_file(dir + "/real"), "new");
  EXPECT_EQ(run_shell("readlink '" + dir + "/link'").out, "real\n");
}

// A link that names no file yet: the file it names is made, the link stays.
TEST(AtomicFile, ADanglingLinkIsWrittenBehindTheLink) {
  const std::string dir = new_dir("atomic-dangling");
  ASSERT_EQ(std::system(("ln -s real '" + dir + "/link'").c_str()), 0);
  AtomicFile file(dir + "/link");
  EXPECT_EQ(file.target, dir + "/real");
  file.stream() << "new";
  file.commit();
  EXPECT_EQ(read_file(dir + "/real"), "new");
  EXPECT_EQ(run_shell("readlink '" + dir + "/link'").out, "real\n");
  EXPECT_EQ(listing(dir), "link\nreal\n");
}

// A parked file (its descriptor closed, its temporary file named) commits
// as an open one does, and one that is dropped leaves nothing.
TEST(AtomicFile, AParkedFileCommitsAsAnOpenOne) {
  const std::string dir = new_dir("atomic-parked");
  const std::string target = dir + "/out";
  ASSERT_EQ(std::system(("echo old > '" + target + "'").c_str()), 0);
  {
    AtomicFile dropped(target);
    dropped.stream() << "dropped";
    dropped.park();
  }
  EXPECT_EQ(listing(dir), "out\n");
  AtomicFile file(target);
  file.stream() << "new";
  file.park();
  EXPECT_EQ(read_file(target), "old\n");
  file.commit();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(listing(dir), "out\n");
}

TEST(AtomicFile, TargetsThatCannotBeWrittenFailAtOnce) {
  const std::string dir = new_dir("atomic-fail");
  for (const std::string& target :
       {dir, dir + "/missing/out", std::string("")}) {
    SCOPED_TRACE(target);
    try {
      AtomicFile file(target);
      ADD_FAILURE() << "opened";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(std::string(e.what()), "error w/ " + target);
    }
  }
  // A device is written in place, and a full one fails at the commit.
  if (file_exists("/dev/full")) {
    AtomicFile full("/dev/full");
    full.stream() << "x";
    EXPECT_THROW(full.commit(), BrisvelError);
  }
  EXPECT_EQ(run_shell("test -c /dev/full && echo device").out, "device\n");
}

// A file that grows or shrinks while it is read is reported.
TEST(FileSnapshot, AChangeDuringTheReadIsAnError) {
  const std::string path = write_temp_file("1 1:1\n-1 2:1\n");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const FileSnapshot before = take_snapshot(file);
  EXPECT_TRUE(before.regular);
  EXPECT_NO_THROW(check_unchanged(file, before, before.size, path));
  // Fewer bytes than the file holds were read: it was cut, or grew.
  try {
    check_unchanged(file, before, before.size - 1, path);
    ADD_FAILURE() << "a short read passed";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(e.detail, path + ": the file changed while it was read");
  }
  ASSERT_EQ(std::system(("echo '1 3:1' >> '" + path + "'").c_str()), 0);
  EXPECT_THROW(check_unchanged(file, before, before.size, path), BrisvelError);
  std::fclose(file);
}

}  // namespace
