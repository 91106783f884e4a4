// The conversion driver's rules: how the output buffer grows between
// attempts (always making progress, never past the writer's 32-bit count),
// how output names lose their suffix, and how an output is written: never
// over the input, through a temporary file that replaces an older output
// only when complete, and that a signal or a failed write removes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convertDriver.h"
#include "inputTestSupport.h"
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

// A fresh directory below the scratch directory.
std::string freshDir(const std::string& name) {
  const std::string dir = scratch(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Every name in a directory, hidden ones included, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A 256 x 256 noise PNG: at QP 1 its container is about 110 KB.
void writeNoisePng(const std::string& path) {
  Bytes px(256 * 256 * 3);
  std::mt19937 rng(7);
  for (unsigned char& v : px) v = static_cast<unsigned char>(rng());
  PngImageData pic = {256, 256, 8, 0, px.data()};
  Bytes buf(1 << 20);
  PngMemDest dest = {buf.data(), buf.size(), 0};
  ASSERT_EQ(encode_png_mem(&pic, &dest), 0);
  buf.resize(dest.uPos);
  writeFile(path, buf);
}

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

// Writes a 300 KB output in a child process with the program's signal
// handling; `sig` is raised after the first piece is written, when only a
// partial temporary file exists.  Returns the child's wait status.
int writeInterrupted(const std::string& out, int sig) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    static int theSignal;
    theSignal = sig;
    install_output_cleanup();
    const Bytes data(300 * 1024, 0x5A);
    write_output(out.c_str(), data.data(), data.size(), [](const char* tempPath, size_t written) {
      struct stat st;
      if (stat(tempPath, &st) != 0 || size_t(st.st_size) != written || written >= 300 * 1024) _exit(20);
      raise(theSignal);
      _exit(21);  // not reached: the signal ends the process
    });
    _exit(22);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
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

TEST(ConvertDriver, AFailedWriteKeepsTheOlderOutput) {
  // A file-size limit below the container's size fails the write part way,
  // as a full disk does.
  const std::string dir = freshDir("full");
  const std::string in = dir + "/in.png", out = dir + "/out.zvx";
  writeNoisePng(in);
  writeFile(out, kOldOutput);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = 100 * 1024;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(30);
    _exit(convert(in, out));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ENCODE_WRITE_FAILED);
  EXPECT_EQ(readFile(out), kOldOutput);
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"in.png", "out.zvx"}));
}

}  // namespace
