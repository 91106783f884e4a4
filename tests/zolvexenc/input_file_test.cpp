// Reading inputs: what counts as an image by its first bytes, how small
// files are judged (not an image at all, or a failed image), that a FIFO
// or directory handed to the read path is refused without blocking and
// without being opened, that a FIFO put in place of a file between the look
// and the open is refused while another file put there is read, and that
// an input whose buffer cannot be had fails with a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "addressSpaceCap.h"
#include "fileTestSupport.h"
#include "inputFile.h"
#include "libcSeams.h"

using namespace inputtest;

namespace {

// Whatever the read path prints while fn runs.
template <typename Fn>
std::string printedBy(Fn fn) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

Bytes text(size_t n) { return Bytes(n, 'x'); }
Bytes startingWith(const std::string& head, size_t n) {
  Bytes b(head.begin(), head.end());
  b.resize(n, 0);
  return b;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

TEST(InputFile, SmallFilesAreNoImagesUnlessTheySaySo) {
  struct Case {
    const char* name;
    Bytes data;
    int result;      // of read_input
    bool image;      // file_is_image
  };
  const Case cases[] = {
      {"empty", {}, ENCODE_UNSUPPORTED, false},
      {".gitkeep", text(1), ENCODE_UNSUPPORTED, false},
      {"29 bytes of text", text(29), ENCODE_UNSUPPORTED, false},
      {"half a PNG signature", startingWith(kPngSignature.substr(0, 4), 4), ENCODE_UNSUPPORTED, false},
      {"GIF8 only", startingWith("GIF8", 12), ENCODE_UNSUPPORTED, false},
      {"tiny PNG", startingWith(kPngSignature, 12), ENCODE_BAD_INPUT, true},
      {"bare PNG signature", startingWith(kPngSignature, 8), ENCODE_BAD_INPUT, true},
      {"tiny JPEG", startingWith("\xff\xd8\xff", 5), ENCODE_BAD_INPUT, true},
      {"tiny GIF87a", startingWith("GIF87a", 6), ENCODE_BAD_INPUT, true},
      {"tiny GIF89a", startingWith("GIF89a", 29), ENCODE_BAD_INPUT, true},
  };
  for (const Case& c : cases) {
    const std::string path = scratch(std::string("small_") + c.name);
    writeFile(path, c.data);
    RawBytes data;
    int result = -1;
    EXPECT_EQ(printedBy([&] { result = read_input(path.c_str(), &data); }), "the file size is too small\n")
        << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(file_is_image(path.c_str()), c.image) << c.name;
  }
}

TEST(InputFile, WholeFilesAreReadAndRecognised) {
  struct Case {
    const char* name;
    Bytes data;
    InputFormat format;
  };
  const Case cases[] = {
      {"30 bytes of text", text(30), InputFormat::Unknown},
      {"png", startingWith(kPngSignature, 64), InputFormat::Png},
      {"jpeg", startingWith("\xff\xd8\xff\xe0", 40), InputFormat::Jpeg},
      {"gif", startingWith("GIF89a", 40), InputFormat::Gif},
      {"gif with a wrong version", startingWith("GIF88a", 40), InputFormat::Unknown},
  };
  for (const Case& c : cases) {
    const std::string path = scratch(std::string("whole_") + c.name);
    writeFile(path, c.data);
    RawBytes data;
    int result = -1;
    EXPECT_EQ(printedBy([&] { result = read_input(path.c_str(), &data); }), "") << c.name;
    ASSERT_EQ(result, ENCODE_OK) << c.name;
    EXPECT_EQ(Bytes(data.begin(), data.end()), c.data) << c.name;
    EXPECT_EQ(sniff_format(data.data(), data.size()), c.format) << c.name;
    EXPECT_EQ(file_is_image(path.c_str()), c.format != InputFormat::Unknown) << c.name;
  }
}

TEST(InputFile, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = scratch("a_fifo"), dir = scratch("a_dir"), missing = scratch("missing.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {fifo, fifo + " is not a regular file\n"},
      {dir, dir + " is not a regular file\n"},
      {missing, "can't find the " + missing + " file.\n"},
  };
  HangGuard guard;
  for (const Case& c : cases) {
    RawBytes data;
    int result = -1;
    EXPECT_EQ(printedBy([&] { result = read_input(c.path.c_str(), &data); }), c.said);
    EXPECT_EQ(result, ENCODE_BAD_INPUT) << c.path;
    EXPECT_FALSE(file_is_image(c.path.c_str())) << c.path;
  }
}

// The IN_OPEN events of the paths watched, read without waiting: whether
// anything opened them since the watch began.
struct OpenWatch {
  int fd;
  OpenWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { close(fd); }
  bool watch(const std::string& path) { return inotify_add_watch(fd, path.c_str(), IN_OPEN) >= 0; }
  bool opened() {
    alignas(struct inotify_event) char buf[4096];
    return read(fd, buf, sizeof buf) > 0;
  }
};

// What is not a regular file is refused on a look at its path: a device
// can act on being opened (a tape rewinds), so nothing is opened at all.
TEST(InputFile, WhatIsNotARegularFileIsNeverOpened) {
  const std::string fifo = scratch("unopened_fifo"), dir = scratch("unopened_dir");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  HangGuard guard;
  for (const std::string& path : {fifo, dir}) {
    OpenWatch watch;
    ASSERT_TRUE(watch.watch(path)) << path;
    RawBytes data;
    int result = -1;
    EXPECT_EQ(printedBy([&] { result = read_input(path.c_str(), &data); }), path + " is not a regular file\n");
    EXPECT_EQ(result, ENCODE_BAD_INPUT);
    EXPECT_FALSE(file_is_image(path.c_str()));
    EXPECT_FALSE(watch.opened()) << path << " was opened";
  }
  // The watch does see an open.
  OpenWatch watch;
  const std::string file = scratch("opened.png");
  writeFile(file, startingWith(kPngSignature, 64));
  ASSERT_TRUE(watch.watch(file));
  EXPECT_TRUE(file_is_image(file.c_str()));
  EXPECT_TRUE(watch.opened());
}

// Something put at the path between the look and the open: a FIFO is
// refused, as what is not a regular file is; another regular file (what a
// run renaming its output into place, or a program saving a photo, puts
// there) is read as it stands.
TEST(InputFile, WhatReplacesTheFileBetweenTheLookAndTheOpen) {
  const Bytes theFile = startingWith(kPngSignature, 64), another = startingWith(kPngSignature, 96);
  struct Case {
    const char* what;
    bool fifo;
    int result;
    std::string said;  // {P} stands for the path
  };
  const Case cases[] = {
      {"a FIFO", true, ENCODE_BAD_INPUT, "{P} is not a regular file\n"},
      {"another file", false, ENCODE_OK, ""},
  };
  HangGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch(std::string("swapped_") + (c.fifo ? "fifo" : "file") + ".png");
    const std::string other = path + ".other";
    writeFile(path, theFile);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    } else {
      writeFile(other, another);
    }
    seams::statHook() = seams::PathHook{path, [&] { rename(other.c_str(), path.c_str()); }};
    RawBytes data;
    int result = -1;
    std::string said = c.said;
    if (!said.empty()) said.replace(said.find("{P}"), 3, path);
    EXPECT_EQ(printedBy([&] { result = read_input(path.c_str(), &data); }), said);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(seams::statHook().action) << "the path was never looked at";
    seams::statHook().action = nullptr;
    if (c.result == ENCODE_OK) {
      EXPECT_EQ(Bytes(data.begin(), data.end()), another);
    }
  }
}

// A 256 MiB input (sparse, so it costs no disk) read in a child process
// whose address space is capped well below that.
TEST(InputFile, AnInputWhoseBufferCannotBeHadFails) {
  if (kAddressSpaceCapUnusable) GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
  const std::string path = scratch("huge.png");
  writeFile(path, startingWith(kPngSignature, 64));
  ASSERT_EQ(truncate(path.c_str(), 256 << 20), 0);
  const CappedRun run = runUnderAddressSpaceCap(64 << 20, [&] {
    RawBytes data;
    return read_input(path.c_str(), &data);
  });
  ASSERT_NE(run.exitCode, -1) << "the read ended the process";
  EXPECT_EQ(run.exitCode, ENCODE_FAILED);
  EXPECT_EQ(run.printed, "out of memory for the input file\n");
}

}  // namespace
