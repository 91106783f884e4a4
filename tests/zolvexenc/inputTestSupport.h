// Helpers of the input-decoder tests: a scratch directory per test
// program, running the standard image tools, reading their output.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace inputtest {

using Bytes = std::vector<unsigned char>;

// A scratch directory removed at exit.
inline const std::string& scratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/zolvex-input-XXXXXX";
    const char* made = mkdtemp(tmpl);
    std::string d = made ? made : "/tmp";
    static std::string toRemove = d;
    atexit([] { (void)!system(("rm -rf '" + toRemove + "'").c_str()); });
    return d;
  }();
  return dir;
}

inline std::string scratch(const std::string& name) { return scratchDir() + "/" + name; }

// Runs a shell command; true when it exits 0.
inline bool run(const std::string& cmd) {
  const int status = system((cmd + " 2>/dev/null").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Standard output of a shell command.
inline Bytes capture(const std::string& cmd) {
  Bytes out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

inline Bytes readFile(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline void writeFile(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Pixel data of a binary PPM (P6) or PGM (P5) with maxval 255; channels
// receives 3 or 1.  Empty on anything else.
inline Bytes netpbmPixels(const Bytes& file, int* width, int* height, int* channels) {
  size_t pos = 0;
  auto token = [&]() {
    while (pos < file.size()) {
      if (file[pos] == '#') {
        while (pos < file.size() && file[pos] != '\n') ++pos;
      } else if (isspace(file[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    std::string t;
    while (pos < file.size() && !isspace(file[pos])) t += char(file[pos++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P6" && magic != "P5") return {};
  *channels = magic == "P6" ? 3 : 1;
  *width = atoi(token().c_str());
  *height = atoi(token().c_str());
  if (token() != "255") return {};
  ++pos;  // the single whitespace after maxval
  return Bytes(file.begin() + long(pos), file.end());
}

// A colourful deterministic w x h RGB picture as a PPM file.
inline void writeTestPpm(const std::string& path, int w, int h) {
  Bytes ppm;
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.assign(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ppm.push_back(static_cast<unsigned char>((x * 255) / (w > 1 ? w - 1 : 1)));
      ppm.push_back(static_cast<unsigned char>((y * 255) / (h > 1 ? h - 1 : 1)));
      ppm.push_back(static_cast<unsigned char>(((x / 4 + y / 4) & 1) ? 200 : 40));
    }
  writeFile(path, ppm);
}

}  // namespace inputtest
