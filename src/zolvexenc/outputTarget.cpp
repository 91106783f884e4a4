#include "outputTarget.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "sameFile.h"

namespace {

// Links followed before giving up (the kernel's own limit on a path's
// links).
const int kMaxLinkHops = 40;

// Opens the folder of path, relative to base (an absolute path ignores
// base), and names the last part of path in it.  A path that ends in a
// slash names the folder itself (".").
bool openFolderOf(int base, const std::string& path, FileDescriptor* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  FileDescriptor opened(openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.fd < 0) return false;
  *dir = std::move(opened);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty()) *name = ".";
  return true;
}

bool readLinkAt(int dir, const std::string& name, std::string* text) {
  char buf[PATH_MAX];
  const ssize_t n = readlinkat(dir, name.c_str(), buf, sizeof buf);
  if (n < 0) return false;
  if (size_t(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  text->assign(buf, size_t(n));
  return true;
}

bool onProc(int dir) {
  struct statfs fs;
  return fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// A descriptor link at target's name: the kernel knows the file it names,
// whatever its text says.  The chain goes on from the text only when the
// text names that regular file; anything else ends the chain at the link.
bool endAtDescriptorLink(OutputTarget* target) {
  if (fstatat(target->dir.fd, target->name.c_str(), &target->st, 0) != 0) return false;
  if (S_ISREG(target->st.st_mode)) {
    std::string text, name;
    FileDescriptor dir;
    struct stat there;
    if (readLinkAt(target->dir.fd, target->name, &text) && openFolderOf(target->dir.fd, text, &dir, &name) &&
        fstatat(dir.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
        same_file(there, target->st)) {
      target->dir = std::move(dir);
      target->name = name;
      target->st = there;
      target->kind = OutputTarget::Regular;
      return true;
    }
    target->kind = OutputTarget::Descriptor;
  } else {
    target->kind = OutputTarget::Other;
  }
  target->followName = true;
  return true;
}

}  // namespace

bool find_output_target(int base, const char* path, OutputTarget* target) {
  target->followName = false;
  if (!openFolderOf(base, path, &target->dir, &target->name)) return false;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat& st = target->st;
    if (fstatat(target->dir.fd, target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      target->kind = OutputTarget::Missing;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target->kind = S_ISREG(st.st_mode) ? OutputTarget::Regular : OutputTarget::Other;
      return true;
    }
    if (onProc(target->dir.fd)) return endAtDescriptorLink(target);
    std::string text;
    if (!readLinkAt(target->dir.fd, target->name, &text)) return false;
    // A relative text counts from the folder of the link.
    FileDescriptor dir;
    std::string name;
    if (!openFolderOf(target->dir.fd, text, &dir, &name)) return false;
    target->dir = std::move(dir);
    target->name = name;
  }
  errno = ELOOP;
  return false;
}
