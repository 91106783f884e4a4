// The conversion driver's rules: how the output buffer grows between
// attempts (always making progress, never past the writer's 32-bit count),
// how output names lose their suffix, and how an output is written: never
// over the input or an image, through a temporary file that replaces an
// older output only when complete, and that a signal or a failed write
// removes, also behind a link to a file not yet there, in a working folder
// too deep for realpath, at the end of a chain of links longer than a path
// may be, and when another run renames its output into place meanwhile.
// A FIFO at the output path is written only when it has a reader, never
// waited on, and one whose reader leaves early fails only its file; an
// open file whose name was removed, or that its descriptor's text cannot
// name, is written in place unless it holds an image.  A file that cannot be read is not replaced.
// Output folders
// made by another run at the same moment are fine, and a tree walk goes on
// past a file that runs out of memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "addressSpaceCap.h"
#include "convertDriver.h"
#include "fileTestSupport.h"
#include "libcSeams.h"
#include "outputFile.h"
#include "pngCodec.h"
#include "zolvexDrivers.h"
#include "zolvexEnc.h"

using namespace inputtest;

namespace {

TEST(ConvertDriver, OutputBufferGrowsOnlyWhenThatHelps) {
  struct Case {
    const char* what;
    int64_t capacity;
    uint64_t result;
    int64_t next;
  };
  const Case cases[] = {
      {"needs more: twice the count", 1000000, ZolvexMakeResult(1, 1500000), 3000000},
      {"needs one byte more", 1000000, ZolvexMakeResult(1, 1000001), 2000002},
      {"count not above the capacity: no progress possible", 1000000, ZolvexMakeResult(1, 1000000), 0},
      {"count below the capacity", 1000000, ZolvexMakeResult(1, 10), 0},
      {"count that reads negative", 1000000, ZolvexMakeResult(1, 0x90000000u), 0},
      {"twice the count capped at 2^31 - 1", 1000000, ZolvexMakeResult(1, 0x50000000u), 0x7FFFFFFF},
      {"already at the cap", 0x7FFFFFFF, ZolvexMakeResult(1, 0x7FFFFFFF), 0},
      {"writer error", 1000000, ZolvexMakeResult(2, 5000000), 0},
      {"encoder failure", 1000000, ZolvexMakeResult(5, 5000000), 0},
      {"decoding error", 1000000, kDriverDecodeError, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(next_output_capacity(c.capacity, c.result), c.next) << c.what;
}

TEST(ConvertDriver, RemoveSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"x.png", "x"},       {"x.tar.png", "x.tar"}, {"noext", "noext"},       {".hidden", ""},
      {"dir\\a.jpg", "dir\\a"}, {"a.b\\c", "a.b\\c"}, {"trailing.", "trailing"},
  };
  for (const auto& c : cases) {
    std::string name = c.first;
    EXPECT_EQ(std::string(remove_suffix(&name[0])), c.second) << c.first;
  }
}

// ---------------------------------------------------------------------------
// Writing the output

int convert(const std::string& in, const std::string& out) {
  int qps[3] = {1, 0, 0};
  return EncodeZolvex(in.c_str(), out.c_str(), 1, 0, qps, 1.0f);
}

const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

TEST(ConvertDriver, OutputThatIsTheInputIsRefused) {
  const std::string dir = freshDir("same");
  const std::string in = dir + "/in.png";
  writeNoisePng(in);
  const Bytes before = readFile(in);
  ASSERT_EQ(symlink("in.png", (dir + "/link.zvx").c_str()), 0);
  ASSERT_EQ(link(in.c_str(), (dir + "/hard.zvx").c_str()), 0);
  for (const std::string& out : {in, dir + "/link.zvx", dir + "/hard.zvx", dir + "/../same/in.png"}) {
    EXPECT_EQ(convert(in, out), ENCODE_WRITE_FAILED) << out;
    EXPECT_EQ(readFile(in), before) << out;
  }
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"hard.zvx", "in.png", "link.zvx"}));
}

TEST(ConvertDriver, AnOutputIsReplacedByTheCompleteContainer) {
  const std::string dir = freshDir("replace");
  const std::string in = dir + "/in.png", out = dir + "/out.zvx", fresh = dir + "/fresh.zvx";
  writeNoisePng(in);
  writeFile(out, kOldOutput);
  ASSERT_EQ(chmod(out.c_str(), 0600), 0);
  const mode_t mask = umask(022);
  ASSERT_EQ(convert(in, out), ENCODE_OK);
  ASSERT_EQ(convert(in, fresh), ENCODE_OK);
  umask(mask);
  const Bytes written = readFile(out);
  EXPECT_EQ(written, readFile(fresh));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a replaced output keeps its mode";
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new output gets the mode a plain create gives";
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"fresh.zvx", "in.png", "out.zvx"})) << "no temporary file left";

  // An output that is a link stays a link; the file it leads to is replaced.
  writeFile(dir + "/target.zvx", kOldOutput);
  ASSERT_EQ(symlink("target.zvx", (dir + "/link.zvx").c_str()), 0);
  ASSERT_EQ(convert(in, dir + "/link.zvx"), ENCODE_OK);
  ASSERT_EQ(lstat((dir + "/link.zvx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir + "/target.zvx"), written);
}

// Runs fn in a child process after setUp, both with no umask, fn as the
// unprivileged user nobody (whom permission checks bind, as they do not
// bind root) when asked; the child's exit status, and what it printed on
// standard error.  The child stays dumpable, as a user's own program is,
// so that its /proc/self/fd is its own to read.
struct ChildRun {
  int status;
  std::string err;
};

template <typename SetUp, typename Fn>
ChildRun runChild(bool asNobody, SetUp setUp, Fn fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDERR_FILENO);
    umask(0);
    setUp();
    if (asNobody) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
      prctl(PR_SET_DUMPABLE, 1);
    }
    _exit(fn());
  }
  close(pipeFds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, err};
}

// Writes a 300 KB output in a child process with the program's signal
// handling; `sig` is raised after the first piece is written, when only a
// partial temporary file exists.  Returns the child's wait status.
int writeInterrupted(const std::string& out, int sig) {
  static int theSignal;
  theSignal = sig;
  return runChild(false, [] {}, [&] {
           install_output_cleanup();
           const Bytes data(300 * 1024, 0x5A);
           write_output(out.c_str(), data.data(), data.size(), [](const char* tempPath, size_t written) {
             struct stat st;
             if (stat(tempPath, &st) != 0 || size_t(st.st_size) != written || written >= 300 * 1024) _exit(20);
             raise(theSignal);
             _exit(21);  // not reached: the signal ends the process
           });
           return 22;
         }).status;
}

TEST(ConvertDriver, ASignalDuringTheWriteLeavesNoPartialFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string dir = freshDir(std::string("signal") + std::to_string(sig));
    // Without an older output nothing is left; an older output stays as it was.
    int status = writeInterrupted(dir + "/new.zvx", sig);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
    writeFile(dir + "/old.zvx", kOldOutput);
    status = writeInterrupted(dir + "/old.zvx", sig);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.zvx"}));
    EXPECT_EQ(readFile(dir + "/old.zvx"), kOldOutput);
  }
}

// Converts in in a child process whose writes stop at a file-size limit
// below the container's size, as a full disk stops them.  SIGXFSZ is
// ignored by the caller or by the program's own signal set-up; either way
// the write fails instead of the process ending.  Returns the wait status.
int convertAtFileSizeLimit(const std::string& in, const std::string& out, bool callerIgnores) {
  return runChild(false, [] {}, [&] {
           if (callerIgnores) signal(SIGXFSZ, SIG_IGN);
           install_output_cleanup();
           struct rlimit lim;
           lim.rlim_cur = lim.rlim_max = 100 * 1024;
           if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 30;
           return convert(in, out);
         }).status;
}

// A noise picture in a fresh folder, and the container a complete write
// of it gives (also left in the folder as reference.zvx).
struct NoiseInput {
  std::string dir, in;
  Bytes whole;
};

void makeNoiseInput(const std::string& name, NoiseInput* noise) {
  noise->dir = freshDir(name);
  noise->in = noise->dir + "/in.png";
  writeNoisePng(noise->in);
  ASSERT_EQ(convert(noise->in, noise->dir + "/reference.zvx"), ENCODE_OK);
  noise->whole = readFile(noise->dir + "/reference.zvx");
}

TEST(ConvertDriver, AFailedWriteKeepsTheOlderOutput) {
  for (bool callerIgnores : {true, false}) {
    SCOPED_TRACE(callerIgnores ? "SIGXFSZ ignored by the caller" : "SIGXFSZ left to the program");
    const std::string dir = freshDir(callerIgnores ? "full_ignored" : "full");
    const std::string in = dir + "/in.png", out = dir + "/out.zvx";
    writeNoisePng(in);
    writeFile(out, kOldOutput);
    const int status = convertAtFileSizeLimit(in, out, callerIgnores);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), ENCODE_WRITE_FAILED);
    EXPECT_EQ(readFile(out), kOldOutput);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"in.png", "out.zvx"}));
  }
}

// A link naming a file that does not exist yet: the file is written through
// a temporary file in its own folder and renamed into place, so a failed or
// interrupted write leaves no part of it; the link stays a link.
TEST(ConvertDriver, ALinkToAMissingFileIsWrittenWhole) {
  NoiseInput noise;
  ASSERT_NO_FATAL_FAILURE(makeNoiseInput("dangling", &noise));
  const std::string &dir = noise.dir, &in = noise.in;
  const Bytes& whole = noise.whole;
  mkdir((dir + "/sub").c_str(), 0755);
  struct Case {
    const char* what;
    std::string link, target;  // the link's text, and the file it names from dir
  };
  const Case cases[] = {
      {"relative", "t.zvx", "t.zvx"},
      {"into a folder", "sub/t.zvx", "sub/t.zvx"},
      {"absolute", dir + "/abs.zvx", "abs.zvx"},
      {"through a second link", "hop.zvx", "sub/end.zvx"},
  };
  ASSERT_EQ(symlink("sub/end.zvx", (dir + "/hop.zvx").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = dir + "/link.zvx", target = dir + "/" + c.target;
    ASSERT_EQ(symlink(c.link.c_str(), link.c_str()), 0);
    // A write that fails part way, then one that a signal ends: nothing at
    // the target, no temporary file, the link as it was.
    int status = convertAtFileSizeLimit(in, link, false);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENCODE_WRITE_FAILED);
    status = writeInterrupted(link, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status));
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "a part of the output was left at the target";
    EXPECT_EQ(listing(dir + "/sub"), std::vector<std::string>{});
    // A write that completes.
    ASSERT_EQ(convert(in, link), ENCODE_OK);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(target), whole);
    unlink(link.c_str());
    unlink(target.c_str());
  }
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"hop.zvx", "in.png", "reference.zvx", "sub"}));
  // A chain of links that never ends is an error, not a hang.
  ASSERT_EQ(symlink("loop.zvx", (dir + "/loop.zvx").c_str()), 0);
  EXPECT_EQ(convert(in, dir + "/loop.zvx"), ENCODE_WRITE_FAILED);
}

TEST(ConvertDriver, AnImageAtTheOutputPathIsNeverReplaced) {
  const std::string dir = freshDir("image_out");
  const std::string in = dir + "/in.png";
  writeNoisePng(in);
  const Bytes png = readFile(in);
  const Bytes tinyJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"png.zvx", png}, {"jpeg.zvx", tinyJpeg}, {"gif.zvx", gif}};
  for (const Case& c : cases) {
    const std::string out = dir + "/" + c.name;
    writeFile(out, c.data);
    EXPECT_EQ(convert(in, out), ENCODE_WRITE_FAILED) << c.name;
    EXPECT_EQ(readFile(out), c.data) << c.name;
  }
  // Also behind a link.
  ASSERT_EQ(symlink("png.zvx", (dir + "/link.zvx").c_str()), 0);
  EXPECT_EQ(convert(in, dir + "/link.zvx"), ENCODE_WRITE_FAILED);
  EXPECT_EQ(readFile(dir + "/png.zvx"), png);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"gif.zvx", "in.png", "jpeg.zvx", "link.zvx", "png.zvx"}));
}

// Writes data to path through write_output; the result and what it said
// on standard error.
std::pair<int, std::string> writeOutput(const std::string& path, const Bytes& data) {
  testing::internal::CaptureStderr();
  const int result = write_output(path.c_str(), data.data(), data.size());
  return {result, testing::internal::GetCapturedStderr()};
}

// The working folder below dir, entered one name at a time, lies deeper
// than PATH_MAX, where realpath fails on the names of files; the test's
// own folder comes back with the holder.
struct DeepWorkingFolder {
  int home;
  explicit DeepWorkingFolder(const std::string& dir) : home(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
    const std::string name(200, 'd');
    for (int depth = 0; depth < 24; ++depth) {
      mkdir(name.c_str(), 0755);
      EXPECT_EQ(chdir(name.c_str()), 0);
    }
  }
  ~DeepWorkingFolder() {
    if (fchdir(home) != 0) ADD_FAILURE() << "the test's own folder is lost";
    close(home);
  }
};

// An existing output named relative to a working folder too deep for
// realpath, directly and through a link: a write that fails part way keeps
// the older output whole, and a complete one replaces it.
TEST(ConvertDriver, AnOutputInAFolderTooDeepForRealpathIsReplacedWhole) {
  NoiseInput noise;
  ASSERT_NO_FATAL_FAILURE(makeNoiseInput("deep", &noise));
  const std::string& in = noise.in;
  DeepWorkingFolder deep(noise.dir);
  writeFile("old.zvx", kOldOutput);
  ASSERT_EQ(symlink("old.zvx", "link.zvx"), 0);
  char* resolved = realpath("old.zvx", nullptr);
  EXPECT_EQ(resolved, nullptr) << "realpath works here";
  free(resolved);
  for (const char* out : {"old.zvx", "link.zvx"}) {
    SCOPED_TRACE(out);
    const int status = convertAtFileSizeLimit(in, out, false);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENCODE_WRITE_FAILED);
    EXPECT_EQ(readFile("old.zvx"), kOldOutput) << "the older output was written in place";
    EXPECT_EQ(listing("."), (std::vector<std::string>{"link.zvx", "old.zvx"}));
  }
  ASSERT_EQ(convert(in, "link.zvx"), ENCODE_OK);
  struct stat st;
  ASSERT_EQ(lstat("link.zvx", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile("old.zvx"), noise.whole);
}

// Another run renames its complete output into place while this run looks
// at the path: that file is replaced by a rename, as any older output is,
// never truncated and written over.  Its arrival is timed three ways: right
// after the look at the path; right after the look at the file the path
// leads to, which found nothing because that file had just been removed;
// and over a FIFO right after the look found the FIFO, which is written in
// place.
TEST(ConvertDriver, AnOutputAnotherRunRenamedIntoPlaceIsReplacedNotWrittenOver) {
  const std::string dir = freshDir("renamed_in");
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't'};
  const Bytes ours(100 * 1024, 0x6B);
  enum When { AfterTheLook, RemovedThenBack, OverAFifo };
  HangGuard guard;
  for (When when : {AfterTheLook, RemovedThenBack, OverAFifo}) {
    for (const std::string& name : {std::string("out.zvx"), std::string("link.zvx")}) {
      SCOPED_TRACE(name + (when == AfterTheLook      ? ", renamed in after the look"
                           : when == RemovedThenBack ? ", removed, then renamed in right after the look"
                                                     : ", renamed over a FIFO after the look"));
      const std::string out = dir + "/out.zvx", other = dir + "/.out.zvx.theirs";
      if (when == OverAFifo) {
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      } else {
        writeFile(out, kOldOutput);
      }
      writeFile(other, theirs);
      if (name == "link.zvx") {
        ASSERT_EQ(symlink("out.zvx", (dir + "/link.zvx").c_str()), 0);
      }
      // The other run's file, held open to see what becomes of it.
      const int held = open(other.c_str(), O_RDONLY);
      ASSERT_GE(held, 0);
      const auto renameTheirs = [&] { rename(other.c_str(), out.c_str()); };
      if (when == RemovedThenBack) {
        seams::lstatHook() = seams::PathHook{"/out.zvx", [&] {
          unlink(out.c_str());
          seams::statHook() = seams::PathHook{"/out.zvx", renameTheirs};
        }};
      } else {
        seams::statHook() = seams::PathHook{"/" + name, renameTheirs};
      }
      EXPECT_EQ(writeOutput(dir + "/" + name, ours), std::make_pair(int(ENCODE_OK), std::string()));
      EXPECT_FALSE(seams::lstatHook().action || seams::statHook().action) << "the path was never looked at";
      seams::lstatHook().action = nullptr;
      seams::statHook().action = nullptr;
      EXPECT_EQ(readFile(out), ours);
      Bytes back(theirs.size() + 1);
      EXPECT_EQ(pread(held, back.data(), back.size(), 0), ssize_t(theirs.size())) << "their file was written over";
      back.resize(theirs.size());
      EXPECT_EQ(back, theirs);
      close(held);
      unlink((dir + "/link.zvx").c_str());
      unlink(other.c_str());
      EXPECT_EQ(listing(dir), std::vector<std::string>{"out.zvx"});
      unlink(out.c_str());
    }
  }
}

// A chain of 24 relative links, each in a folder of its own with a name of
// 200 characters: the names along the chain add up to more than PATH_MAX,
// but each link counts from its own folder, as the kernel follows it.  The
// file at the end is made, then replaced; every link stays a link.
TEST(ConvertDriver, AnOutputAtTheEndOfALongChainOfLinksIsWritten) {
  const std::string dir = freshDir("long_chain");
  const int kLinks = 24;
  const auto folder = [](int i) { return std::string(199, 'c') + char('A' + i); };
  for (int i = 0; i < kLinks; ++i) {
    ASSERT_EQ(mkdir((dir + "/" + folder(i)).c_str(), 0755), 0);
    const std::string next = i + 1 < kLinks ? "../" + folder(i + 1) + "/l" : "../end.zvx";
    ASSERT_EQ(symlink(next.c_str(), (dir + "/" + folder(i) + "/l").c_str()), 0);
  }
  const std::string start = dir + "/" + folder(0) + "/l";
  for (unsigned char fill : {0x21, 0x22}) {
    SCOPED_TRACE(fill == 0x21 ? "a new file" : "an older output");
    const Bytes data(100 * 1024, fill);
    EXPECT_EQ(writeOutput(start, data), std::make_pair(int(ENCODE_OK), std::string()));
    EXPECT_EQ(readFile(dir + "/end.zvx"), data);
    EXPECT_EQ(readFile(start), data) << "the kernel follows the chain elsewhere";
  }
  for (int i = 0; i < kLinks; ++i) {
    struct stat st;
    ASSERT_EQ(lstat((dir + "/" + folder(i) + "/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << i;
    EXPECT_EQ(listing(dir + "/" + folder(i)), std::vector<std::string>{"l"}) << "a file left beside link " << i;
  }
}

// A folder below /tmp that the user nobody may write into (the scratch
// folder is its owner's only), removed with the holder.
struct SharedFolder {
  std::string path;
  SharedFolder() {
    char tmpl[] = "/tmp/zolvex-shared-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
    EXPECT_FALSE(path.empty());
    chmod(path.c_str(), 0777);
  }
  ~SharedFolder() { system(("rm -rf '" + path + "'").c_str()); }
};

// An output named by a descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
// whose file the descriptor's text cannot lead to: a working folder deeper
// than PATH_MAX, so the text is too long; the same with the file removed;
// and a folder below one the user may not search.  The file behind the
// descriptor is written in place, and no other file appears; when it holds
// an image it is left as it is, as an image reached by its name is.
TEST(ConvertDriver, AnOutputNamedByADescriptorIsWrittenWhereverItsFileLies) {
  enum Where { Deep, DeepRemoved, Unsearchable };
  const Bytes data(100 * 1024, 0x5D);
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  // The descriptor the child names, when it names one by number.
  const int kNamed = 7;
  int n = 0;
  for (Where where : {Deep, DeepRemoved, Unsearchable}) {
    // Only root can become the user that may not search a folder.
    if (where == Unsearchable && geteuid() != 0) continue;
    for (const char* how : {"/dev/stdout", "/dev/fd/", "/proc/self/fd/"}) {
      for (bool image : {false, true}) {
        SCOPED_TRACE(std::string(how) +
                     (where == Deep          ? ", deep folder"
                      : where == DeepRemoved ? ", deep folder, file removed"
                                             : ", below a folder that may not be searched") +
                     (image ? ", an image" : ""));
        SharedFolder shared;
        const std::string dir = shared.path + "/d" + std::to_string(n++);
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        // The child's working folder, where it opens o.zvx before the write.
        const auto setUp = [&] {
          if (chdir(dir.c_str()) != 0) _exit(91);
          if (where == Unsearchable) {
            if (mkdir("locked", 0700) != 0 || mkdir("locked/work", 0777) != 0 || chdir("locked/work") != 0)
              _exit(92);
            return;
          }
          const std::string name(200, 'd');
          for (int depth = 0; depth < 24; ++depth)
            if (mkdir(name.c_str(), 0777) != 0 || chdir(name.c_str()) != 0) _exit(93);
        };
        const std::string path = how == std::string("/dev/stdout") ? how : how + std::to_string(kNamed);
        const Bytes old = image ? png : Bytes{'o', 'l', 'd'};
        const ChildRun run = runChild(where == Unsearchable, setUp, [&] {
          const int fd = open("o.zvx", O_RDWR | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || write(fd, old.data(), old.size()) != ssize_t(old.size())) return 94;
          if (where == DeepRemoved && unlink("o.zvx") != 0) return 95;
          if (dup2(fd, path == "/dev/stdout" ? STDOUT_FILENO : kNamed) < 0) return 96;
          const int result = write_output(path.c_str(), data.data(), data.size());
          if (result != (image ? ENCODE_WRITE_FAILED : ENCODE_OK)) return 90;
          const Bytes& want = image ? old : data;
          Bytes back(want.size() + 1);
          if (pread(fd, back.data(), back.size(), 0) != ssize_t(want.size())) return 97;
          back.resize(want.size());
          if (back != want) return 98;
          const std::vector<std::string> files =
              where == DeepRemoved ? std::vector<std::string>{} : std::vector<std::string>{"o.zvx"};
          return listing(".") == files ? 0 : 99;
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
        EXPECT_EQ(run.err, image ? "cannot write " + path + ": it is an image file\n" : "");
      }
    }
  }
}

// An existing file at the output path that this user may write but not
// read: what it holds is unknown (it may be an image), so it is not
// replaced, and the failed read is the reason given.
TEST(ConvertDriver, AnOutputThatCannotBeReadIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become another user, whom permissions bind";
  SharedFolder shared;
  const std::string out = shared.path + "/y.zvx";
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  writeFile(out, png);
  ASSERT_EQ(chmod(out.c_str(), 0222), 0);
  const Bytes data(1000, 0x44);
  const ChildRun run = runChild(true, [] {}, [&] { return write_output(out.c_str(), data.data(), data.size()); });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), ENCODE_WRITE_FAILED);
  EXPECT_EQ(run.err, "cannot write " + out + ": Permission denied\n");
  EXPECT_EQ(readFile(out), png);
  EXPECT_EQ(listing(shared.path), std::vector<std::string>{"y.zvx"});
}

// A FIFO at the output path: without a reader the write fails at once
// instead of waiting for one; with a reader every byte arrives, also when
// the container is larger than the pipe holds.  Devices are written.
TEST(ConvertDriver, AFifoAtTheOutputPathIsWrittenOnlyWithAReader) {
  const std::string dir = freshDir("fifo_out");
  const std::string fifo = dir + "/out.zvx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("out.zvx", (dir + "/link.zvx").c_str()), 0);
  Bytes data(300 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  HangGuard guard;
  for (const std::string& path : {fifo, dir + "/link.zvx"}) {
    EXPECT_EQ(writeOutput(path, data), std::make_pair(int(ENCODE_WRITE_FAILED),
                                                      "cannot write " + path + ": No such device or address\n"));
  }
  Bytes received;
  std::thread reader([&] { received = readFile(fifo); });
  // The reader's open waits for the writer's; the writer's, without
  // blocking, has to come after it.
  std::pair<int, std::string> written;
  for (int tries = 0; tries < 2000; ++tries) {
    written = writeOutput(fifo, data);
    if (written.first == ENCODE_OK) break;
    usleep(1000);
  }
  reader.join();
  EXPECT_EQ(written, std::make_pair(int(ENCODE_OK), std::string()));
  EXPECT_EQ(received, data);
  EXPECT_EQ(writeOutput("/dev/null", data), std::make_pair(int(ENCODE_OK), std::string()));
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.zvx", "out.zvx"}));
}

// A reader that takes the first 100 000 bytes of a FIFO output and closes
// it, in a child process with the program's signal set-up: the write fails
// with EPIPE, reported, instead of SIGPIPE ending the process.
TEST(ConvertDriver, AFifoWhoseReaderLeavesEarlyFailsOnlyItsFile) {
  const std::string dir = freshDir("fifo_leaves");
  const std::string fifo = dir + "/out.zvx", said = dir + "/said";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HangGuard guard;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    install_output_cleanup();
    const Bytes data(1 << 20, 0x47);
    // The writer's open does not wait for the reader: try until it is there.
    std::pair<int, std::string> written;
    for (int tries = 0; tries < 2000; ++tries) {
      written = writeOutput(fifo, data);
      if (written.second.find("No such device or address") == std::string::npos) break;
      usleep(1000);
    }
    writeFile(said, Bytes(written.second.begin(), written.second.end()));
    _exit(written.first);
  }
  size_t taken = 0;
  {
    const int in = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    char buf[4096];
    while (taken < 100000) {
      const ssize_t n = read(in, buf, std::min(sizeof buf, 100000 - taken));
      if (n <= 0) break;
      taken += size_t(n);
    }
    close(in);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(taken, 100000u);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), ENCODE_WRITE_FAILED);
  const Bytes report = readFile(said);
  EXPECT_EQ(std::string(report.begin(), report.end()), "cannot write " + fifo + ": Broken pipe\n");
}

// /dev/stdout of a shell whose output file was removed: the links end in
// a name like "so (deleted)" that does not exist.  The file behind the
// descriptor is written, and no file of that name appears.
TEST(ConvertDriver, AnOutputThatIsADeletedFileIsWrittenInPlace) {
  const std::string dir = freshDir("deleted_out");
  const Bytes data(100 * 1024, 0x3C);
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    SCOPED_TRACE(prefix);
    const std::string so = dir + "/so";
    const int fd = open(so.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old", 3), 3);
    ASSERT_EQ(unlink(so.c_str()), 0);
    EXPECT_EQ(writeOutput(std::string(prefix) + std::to_string(fd), data), std::make_pair(int(ENCODE_OK), std::string()));
    EXPECT_EQ(listing(dir), std::vector<std::string>{}) << "a file named after the deleted one";
    Bytes back(data.size() + 1);
    EXPECT_EQ(pread(fd, back.data(), back.size(), 0), ssize_t(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);
    close(fd);
  }
}

// Makes the output folder path as a tree conversion does; whether it is
// there to hold outputs.
bool makeOutputDir(const std::string& path) {
  const int fd = open_output_dir(AT_FDCWD, path.c_str(), path.c_str());
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(ConvertDriver, OutputFolders) {
  const std::string dir = freshDir("folders");
  writeFile(dir + "/file", kOldOutput);
  EXPECT_TRUE(makeOutputDir(dir + "/made"));
  EXPECT_TRUE(makeOutputDir(dir + "/made")) << "an existing folder";
  EXPECT_FALSE(makeOutputDir(dir + "/file")) << "a file in the way";
  EXPECT_FALSE(makeOutputDir(dir + "/missing/below")) << "a missing parent";
  // Several at once making the same folder: whoever loses the race to
  // mkdir still finds the folder it wanted.
  for (int round = 0; round < 100; ++round) {
    const std::string path = dir + "/race" + std::to_string(round);
    std::atomic<int> ready{0}, made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        ++ready;
        while (ready < 4) {
        }
        made += makeOutputDir(path);
      });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(made, 4) << "round " << round;
  }
}

// A tree whose first file is too large for the memory left (a 256 MiB
// sparse input in a child process with a capped address space): that file
// fails with a message and the walk converts the next one.
TEST(ConvertDriver, TheWalkGoesOnPastAFileThatRunsOutOfMemory) {
  if (kAddressSpaceCapUnusable) GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
  const std::string dir = freshDir("oom"), tree = dir + "/in", outs = dir + "/out";
  mkdir(tree.c_str(), 0755);
  mkdir(outs.c_str(), 0755);
  Bytes huge(64, 0);
  memcpy(huge.data(), "\x89PNG\r\n\x1a\n", 8);
  writeFile(tree + "/a_huge.png", huge);
  ASSERT_EQ(truncate((tree + "/a_huge.png").c_str(), 256 << 20), 0);
  writeNoisePng(tree + "/b_small.png");
  const CappedRun run = runUnderAddressSpaceCap(96 << 20, [&] {
    int qps[3] = {1, 0, 0};
    return DoZolvexEncodeDir(tree.c_str(), outs.c_str(), 1, qps, 0, 1.0f);
  });
  ASSERT_NE(run.exitCode, -1) << "the walk ended the process";
  EXPECT_EQ(run.exitCode, 1) << "failures";
  EXPECT_EQ(run.printed.rfind("a_huge.png\nout of memory for the input file\nb_small.png\n", 0), 0u) << run.printed;
  EXPECT_EQ(listing(outs), std::vector<std::string>{"b_small.zvx"});
}

}  // namespace
