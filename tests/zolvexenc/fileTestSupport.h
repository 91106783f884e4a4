// Helpers of the tests of reading inputs, writing outputs and walking
// trees: fresh folders, their listings, a noise picture whose container is
// large enough to be written in several pieces, and a guard against a test
// that hangs.
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inputTestSupport.h"
#include "pngCodec.h"

namespace inputtest {

// A fresh directory below the scratch directory.
inline std::string freshDir(const std::string& name) {
  const std::string dir = scratch(name);
  mkdir(dir.c_str(), 0755);
  return dir;
}

// Every name in a directory, hidden ones included, sorted.
inline std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A size x size noise PNG: at QP 1 the container of the 256 x 256 one is
// about 110 KB.
inline void writeNoisePng(const std::string& path, int size = 256, unsigned seed = 7) {
  Bytes px(size_t(size) * size * 3);
  std::mt19937 rng(seed);
  for (unsigned char& v : px) v = static_cast<unsigned char>(rng());
  PngImageData pic = {size, size, 8, 0, px.data()};
  Bytes buf(px.size() * 2 + 4096);
  PngMemDest dest = {buf.data(), buf.size(), 0};
  ASSERT_EQ(encode_png_mem(&pic, &dest), 0);
  buf.resize(dest.uPos);
  writeFile(path, buf);
}

// Ends a test that hangs (in an open of a FIFO, say) with SIGALRM.
struct HangGuard {
  HangGuard() { alarm(20); }
  ~HangGuard() { alarm(0); }
};

}  // namespace inputtest
