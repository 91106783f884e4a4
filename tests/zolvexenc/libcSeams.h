// Seams around the C library's readdir, stat, lstat and fstatat, for tests
// that need a failure or a change of the file system at an exact point of
// a tree walk, an input read or an output write.  Every call goes through
// to the C library until a test arms a seam.  Include this header in one
// source file of a test program only: it defines those four functions for
// the program.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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

// Looks at a path, by stat, lstat or fstatat: the action runs once, at the
// first look at a path that ends with `suffix`.  The lstat hook runs before
// a look that does not follow a last link (lstat, fstatat with
// AT_SYMLINK_NOFOLLOW); the stat hook right after any look.  A name that
// fstatat looks up relative to a folder counts as "/" and the name.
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
  if (!hook.action) return;
  const std::string name = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  const size_t n = name.size();
  if (n < hook.suffix.size() || name.compare(n - hook.suffix.size(), hook.suffix.size(), hook.suffix) != 0) return;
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
  const int result = real(path, st);
  const int err = errno;
  seams::runHook(seams::statHook(), path);
  errno = err;
  return result;
}

extern "C" int fstatat(int dir, const char* __restrict path, struct stat* __restrict st, int flags) noexcept {
  static const auto real = seams::next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (flags & AT_SYMLINK_NOFOLLOW) seams::runHook(seams::lstatHook(), path);
  const int result = real(dir, path, st, flags);
  const int err = errno;
  seams::runHook(seams::statHook(), path);
  errno = err;
  return result;
}

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  static const auto real = seams::next<int (*)(const char*, struct stat*)>("stat");
  const int result = real(path, st);
  const int err = errno;
  seams::runHook(seams::statHook(), path);
  errno = err;
  return result;
}
