// Seams around the C library's readdir, stat and lstat, for tests that
// need a failure or a change of the file system at an exact point of a
// tree walk or an input read.  Every call goes through to the C library
// until a test arms a seam.  Include this header in one source file of a
// test program only: it defines those three functions for the program.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace seams {

// readdir: once armed, passes `callsLeft` more calls through (an entry
// each, or the end of a listing), then the next call fails with `error`,
// as a read of a failing disk does.  The names passed through while armed
// are kept.
struct ListingFault {
  bool armed = false;
  int callsLeft = 0;
  int error = 0;
  std::vector<std::string> passed;
};

inline ListingFault& listingFault() {
  static ListingFault fault;
  return fault;
}

// stat and lstat: the action runs once, at the first call on a path that
// ends with `suffix`: before the look for lstat, right after it for stat.
struct PathHook {
  std::string suffix;
  std::function<void()> action;
};

inline PathHook& lstatHook() {
  static PathHook hook;
  return hook;
}

inline PathHook& statHook() {
  static PathHook hook;
  return hook;
}

inline void runHook(PathHook& hook, const char* path) {
  const size_t n = strlen(path);
  if (!hook.action || n < hook.suffix.size() || hook.suffix != path + (n - hook.suffix.size())) return;
  const std::function<void()> action = std::move(hook.action);
  hook.action = nullptr;
  action();
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace seams

extern "C" struct dirent* readdir(DIR* dir) {
  static const auto real = seams::next<struct dirent* (*)(DIR*)>("readdir");
  seams::ListingFault& fault = seams::listingFault();
  if (fault.armed && fault.callsLeft == 0) {
    fault.armed = false;
    errno = fault.error;
    return nullptr;
  }
  struct dirent* entry = real(dir);
  if (fault.armed) {
    --fault.callsLeft;
    if (entry) fault.passed.push_back(entry->d_name);
  }
  return entry;
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
  static const auto real = seams::next<int (*)(const char*, struct stat*)>("lstat");
  seams::runHook(seams::lstatHook(), path);
  return real(path, st);
}

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  static const auto real = seams::next<int (*)(const char*, struct stat*)>("stat");
  const int result = real(path, st);
  const int err = errno;
  seams::runHook(seams::statHook(), path);
  errno = err;
  return result;
}
