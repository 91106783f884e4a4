// The tree walk under a file system that changes or fails beneath it: a
// folder whose listing ends in a read error is a failure, reported, and
// the entries read before the error are still converted; an output that
// another run replaced (its inode reused by an unrelated file) is not
// taken for one this walk wrote, while a name this walk wrote stays its
// own whatever another run did to the file; an entry removed between the
// listing and its conversion is no failure; a folder replaced by a link
// after the walk looked at it is not walked; a tree whose paths outgrow
// PATH_MAX is converted, as is one deeper than half the soft limit on
// open files.  The C library's readdir,
// stat, lstat and fstatat are replaced by seams that fail or change files
// at exact points.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "convertDriver.h"
#include "fileTestSupport.h"
#include "libcSeams.h"

using namespace inputtest;

namespace {

struct WalkRun {
  int failures;
  std::string out, err;
};

WalkRun walk(const std::string& in, const std::string& out) {
  int qps[3] = {30, 0, 0};
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WalkRun run;
  run.failures = DoZolvexEncodeDir(in.c_str(), out.c_str(), 1, qps, 0, 1.0f);
  fflush(stdout);
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// A folder of small noise PNGs, each different, named as given.
std::string imageFolder(const std::string& name, const std::vector<std::string>& images) {
  const std::string dir = freshDir(name);
  unsigned seed = 1;
  for (const std::string& image : images) writeNoisePng(dir + "/" + image, 16 + 8 * int(seed), seed), ++seed;
  return dir;
}

std::string stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

TEST(TreeWalk, AFolderWhoseListingFailsIsAFailureAndWhatWasReadIsConverted) {
  const std::vector<std::string> images = {"a.png", "b.png", "c.png", "d.png"};
  // Entries passed before the error, "." and ".." included.
  for (int passed : {0, 1, 3, 5}) {
    SCOPED_TRACE("entries before the error: " + std::to_string(passed));
    const std::string tag = std::to_string(passed);
    const std::string in = imageFolder("list_in" + tag, images), out = freshDir("list_out" + tag);
    seams::ListingFault& fault = seams::listingFault();
    fault = seams::ListingFault{true, passed, EIO, {}};
    const WalkRun run = walk(in, out);
    fault.armed = false;
    EXPECT_EQ(run.failures, 1);
    EXPECT_EQ(run.err, "cannot read directory: " + in + ": Input/output error\n");
    std::vector<std::string> want;
    for (const std::string& name : fault.passed)
      if (name != "." && name != "..") want.push_back(stem(name) + ".zvx");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(out), want);
  }
}

TEST(TreeWalk, AFailedListingBelowTheTopIsReportedAndTheWalkGoesOn) {
  const std::string in = imageFolder("sublist_in", {"a.png", "z.png"}), out = freshDir("sublist_out");
  mkdir((in + "/sub").c_str(), 0755);
  writeNoisePng(in + "/sub/s.png", 24, 9);
  // The top folder's five entries (".", "..", a.png, sub, z.png) and the
  // end of its listing go through; the first read of sub fails.
  seams::listingFault() = seams::ListingFault{true, 6, EIO, {}};
  const WalkRun run = walk(in, out);
  seams::listingFault().armed = false;
  EXPECT_EQ(run.failures, 1);
  EXPECT_EQ(run.err, "cannot read directory: " + in + "/sub: Input/output error\n");
  EXPECT_EQ(listing(out), (std::vector<std::string>{"a.zvx", "sub", "z.zvx"}));
  EXPECT_EQ(listing(out + "/sub"), std::vector<std::string>{});
}

// Rewrites the file at from with the given bytes, keeping its inode, and
// moves it to to: what the walk then finds at to is, by device and inode,
// the file it wrote at from, as when another run replaced from and a new
// file got the freed inode.
void reuseInode(const std::string& from, const std::string& to, const Bytes& bytes) {
  const int fd = open(from.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
}

TEST(TreeWalk, AFileThatGotTheInodeOfAnOutputIsNotTakenForIt) {
  struct Case {
    const char* what;
    bool sameSize;  // the newcomer has the size of the output it replaces
  };
  for (const Case& c : {Case{"a smaller file", false}, Case{"a file of the same size, later", true}}) {
    SCOPED_TRACE(c.what);
    const std::string tag = c.sameSize ? "same" : "small";
    const std::string in = imageFolder("reuse_in_" + tag, {"a.png", "b.png"}), out = freshDir("reuse_out_" + tag);
    // Between a.png and b.png, the output of a.png becomes out/b.zvx.
    seams::lstatHook() = seams::PathHook{"/b.png", [&] {
      struct stat st;
      ASSERT_EQ(::stat((out + "/a.zvx").c_str(), &st), 0);
      // A later change time than the write's, whatever the clock's step.
      if (c.sameSize) usleep(30000);
      reuseInode(out + "/a.zvx", out + "/b.zvx", Bytes(c.sameSize ? size_t(st.st_size) : 5, 'n'));
    }};
    const WalkRun run = walk(in, out);
    seams::lstatHook().action = nullptr;
    EXPECT_EQ(run.failures, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(listing(out), std::vector<std::string>{"b.zvx"});
    // out/b.zvx is the conversion of b.png.
    ASSERT_EQ(walk(in, freshDir("reuse_ref_" + tag)).failures, 0);
    EXPECT_EQ(readFile(out + "/b.zvx"), readFile(scratch("reuse_ref_" + tag) + "/b.zvx"));
  }
}

// x.jpg and x.png both name out/x.zvx.  Between the two, another run
// replaces that file, rewrites it in place or removes it: x.png is still
// the second image of that name, skipped, and the file is left as the
// other run made it.
TEST(TreeWalk, ANameThisWalkWroteStaysItsOwnWhateverAnotherRunDid) {
  struct Case {
    const char* what;
    void (*change)(const std::string& output);
    bool left;  // a file stays at the output path
  };
  const Case cases[] = {
      {"replaced by a rename", [](const std::string& output) { reuseInode(output + ".theirs", output, Bytes(5, 't')); },
       true},
      {"rewritten in place", [](const std::string& output) { writeFile(output, Bytes(5, 't')); }, true},
      {"removed", [](const std::string& output) { unlink(output.c_str()); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    // Both hold PNG data; inputs are known by their first bytes.
    const std::string in = imageFolder("name_in" + tag, {"x.jpg", "x.png"}), out = freshDir("name_out" + tag);
    const std::string output = out + "/x.zvx";
    writeFile(output + ".theirs", Bytes(5, 't'));
    seams::lstatHook() = seams::PathHook{"/x.png", [&] { c.change(output); }};
    const WalkRun run = walk(in, out);
    seams::lstatHook().action = nullptr;
    EXPECT_EQ(run.failures, 1);
    EXPECT_EQ(run.err, "skipped " + in + "/x.png: output " + output + " already written from " + in + "/x.jpg\n");
    EXPECT_EQ(run.out, "x.jpg\n");
    if (c.left) {
      EXPECT_EQ(readFile(output), Bytes(5, 't'));
    }
    unlink((output + ".theirs").c_str());
    EXPECT_EQ(listing(out), c.left ? std::vector<std::string>{"x.zvx"} : std::vector<std::string>{});
  }
}

TEST(TreeWalk, AnEntryRemovedSinceTheListingIsNoFailure) {
  struct Case {
    const char* what;
    bool beforeTheRead;  // removed after the walk looked at it, before it is read
    std::string said;
  };
  const Case cases[] = {
      {"removed before the walk looks at it", false, "skipping {IN}/b.png: no longer there\n"},
      {"removed before the read", true, "b.png\ncan't find the {IN}/b.png file.\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    const std::string in = imageFolder("gone_in" + tag, {"a.png", "b.png", "c.png"}), out = freshDir("gone_out" + tag);
    seams::PathHook& hook = c.beforeTheRead ? seams::statHook() : seams::lstatHook();
    hook = seams::PathHook{"/b.png", [&] { unlink((in + "/b.png").c_str()); }};
    const WalkRun run = walk(in, out);
    hook.action = nullptr;
    EXPECT_EQ(run.failures, 0);
    EXPECT_EQ(run.err, "");
    std::string said = c.said;
    for (size_t at; (at = said.find("{IN}")) != std::string::npos;) said.replace(at, 4, in);
    EXPECT_EQ(run.out, "a.png\n" + said + "c.png\n");
    EXPECT_EQ(listing(out), (std::vector<std::string>{"a.zvx", "c.zvx"}));
  }
}

// Between the walk's look at in/sub and its opening of the folder, sub is
// renamed away and a link to a folder outside the tree put in its place.
// The walk never leads outside the tree: the link is reported as any link
// to a folder is and not walked.
TEST(TreeWalk, AFolderReplacedByALinkAfterTheLookIsNotWalked) {
  const std::string base = freshDir("swapped_folder");
  const std::string in = imageFolder("swapped_folder/in", {"b.png"}), out = freshDir("swapped_folder/out");
  const std::string outside = imageFolder("swapped_folder/outside", {"SECRET.png"});
  mkdir((in + "/sub").c_str(), 0755);
  writeNoisePng(in + "/sub/s.png", 24, 9);
  seams::statHook() = seams::PathHook{"/sub", [&] {
    ASSERT_EQ(rename((in + "/sub").c_str(), (base + "/away").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (in + "/sub").c_str()), 0);
  }};
  const WalkRun run = walk(in, out);
  EXPECT_FALSE(seams::statHook().action) << "the folder was never looked at";
  seams::statHook().action = nullptr;
  EXPECT_EQ(run.failures, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "b.png\nskipping " + in + "/sub: not a regular file\n");
  EXPECT_EQ(listing(out), std::vector<std::string>{"b.zvx"});
}

// The folder depth folders below root, each named name, made as needed;
// a descriptor of the deepest, or -1.
int folderChain(const std::string& root, const std::string& name, int depth, bool make) {
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < depth && at >= 0; ++level) {
    if (make) mkdirat(at, name.c_str(), 0755);
    const int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = below;
  }
  return at;
}

// Deep trees, each converted in a child process under a soft limit on
// open files:
// - 24 folders, each named with 200 characters: the paths are longer than
//   PATH_MAX, but each folder is opened from the one above it, in the input
//   tree and in the output tree alike;
// - 200 folders named "d": the paths fit PATH_MAX easily, but the walk
//   holds two descriptors per level, more than the soft limit of 256 set
//   here allows (as the common 1024 would stop a tree of 500 levels).  The
//   walk may raise the soft limit up to the hard one.
TEST(TreeWalk, DeepTreesAreConverted) {
  struct Case {
    const char* what;
    std::string name;
    int depth;
    rlim_t softLimit;
  };
  const Case cases[] = {
      {"paths longer than PATH_MAX", std::string(200, 'n'), 24, RLIM_INFINITY},
      {"more levels than the soft limit on open files", "d", 200, 256},
  };
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < rlim_t(2 * c.depth + 64)) {
      ADD_FAILURE() << "the hard limit on open files, " << files.rlim_max << ", is too low for this case";
      continue;
    }
    const std::string tag = std::to_string(n++);
    const std::string in = freshDir("deep_in" + tag), out = freshDir("deep_out" + tag);
    const std::string png = scratch("deep_in" + tag + ".png");
    writeNoisePng(png, 24, 5);
    const Bytes image = readFile(png);
    const int at = folderChain(in, c.name, c.depth, true);
    ASSERT_GE(at, 0) << "the input folders were not made";
    const int fd = openat(at, "x.png", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(fd, image.data(), image.size()), ssize_t(image.size()));
    close(fd);
    close(at);
    const std::string said = scratch("deep_said" + tag);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int log = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      struct rlimit lowered = files;
      if (c.softLimit != RLIM_INFINITY) lowered.rlim_cur = c.softLimit;
      setrlimit(RLIMIT_NOFILE, &lowered);
      int qps[3] = {30, 0, 0};
      const int failures = DoZolvexEncodeDir(in.c_str(), out.c_str(), 1, qps, 0, 1.0f);
      fflush(stdout);
      _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const Bytes printed = readFile(said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(printed.begin(), printed.end());
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "x.png\n");
    // The output, as deep in the output tree.
    const int below = folderChain(out, c.name, c.depth, false);
    ASSERT_GE(below, 0) << "the output folders were not made";
    struct stat st;
    EXPECT_EQ(fstatat(below, "x.zvx", &st, 0), 0);
    EXPECT_GT(st.st_size, 0);
    close(below);
  }
}

}  // namespace
