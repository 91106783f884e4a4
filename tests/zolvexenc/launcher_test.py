"""The ./zolvex launcher and ./test.sh on a throw-away copy of the checkout:
a stub scripts/setup.sh that logs its run and prints an x265 prefix (and
waits while a hold file exists), a fake ctest that logs its run and whether
it got the build lock, and a fake cmake first on PATH that logs its
arguments, keeps a cache that names the source and build folders and
refuses one made for other folders, takes a while to build, fails loudly
when another configure or build works in the same folder or when its caller
does not hold the checkout's lock on build/.zolvex-lock (so an overlap is
caught every time, not only when the timing lines up), and, to build,
writes a converter that prints its arguments and working directory (and
whether it got the launcher's lock descriptor).
A table of steps, each run after the tree's times have been moved back as
if a while had passed, checks when the launcher takes the full path (set-up,
configure, build, then the converter) and when it starts the converter at
once with nothing of its own on stderr: a fresh tree, an unchanged tree,
edited, added and removed sources, a file edited while the build ran, files
that do not build the converter, a missing stamp, binary or x265 library,
set-up printing a new prefix, a failed build, which must leave no stamp so
the next call tries again, the launcher started through symbolic links from
other folders and from PATH, and the checkout moved or copied after its
build.  Arguments (with spaces, empty) and the exit status pass through on
both paths, relative to the caller's directory.  Then calls at once, which
must set up and build once between them, also beside ./test.sh runs, and
calls while another holds the build lock: the full path and ./test.sh wait
for it, the quick path does not.  ./test.sh sets up, configures and builds
build/, build-asan/ and build-tsan/, then runs ctest in each without the
lock; in a checkout moved or copied after its builds it configures afresh
each folder whose cache names the old path, with a notice naming it."""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
import time

import inputs_support as s

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))

SETUP = """#!/usr/bin/env bash
set -euo pipefail
echo setup >>"$FAKE_LOG"
while [ -e "$FAKE_HOLD" ]; do sleep 0.02; done
prefix="$(cat "$FAKE_PREFIX_FILE")"
mkdir -p "$prefix/lib" "$prefix/include"
: >"$prefix/lib/libx265.a"
echo "$prefix"
"""

CMAKE = """#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_LOG"
# Like cmake, refuses a cache made for another source or build folder.
check_cache() {
  local cache="$1/CMakeCache.txt" old
  old="$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")"
  if ! [ "$old" -ef "$1" ]; then
    echo "CMake Error: The current CMakeCache.txt directory $cache is different" \\
      "than the directory $old where CMakeCache.txt was created." >&2
    exit 1
  fi
  if [ -n "$2" ]; then
    old="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
    if ! [ "$old" -ef "$2" ]; then
      echo "CMake Error: The source \\"$2/CMakeLists.txt\\" does not match" \\
        "the source \\"$old/CMakeLists.txt\\" used to generate cache." >&2
      exit 1
    fi
  fi
}
# Two cmake runs in one build folder at once break each other; the callers
# keep them apart with the lock on the checkout's build/.zolvex-lock, which
# must be held through a descriptor this cmake inherited.
need_lock() {
  local lock fd
  lock="$(dirname "$1")/build/.zolvex-lock"
  for fd in /proc/$$/fd/*; do
    if [ "$fd" -ef "$lock" ] && ! flock -n "$lock" true; then
      return 0
    fi
  done
  echo "CMake Error: cmake works in $1 without the lock on $lock" >&2
  exit 1
}
claim() {
  need_lock "$1"
  if ! mkdir "$1/.fake-busy" 2>/dev/null; then
    echo "CMake Error: another cmake works in $1 at the same time" >&2
    exit 1
  fi
  busy="$1/.fake-busy"
  trap 'rmdir "$busy"' EXIT
}
if [ "$1" != --build ]; then
  src= bld=
  while [ $# -gt 0 ]; do
    case "$1" in
      -S) src="$2"; shift ;;
      -B) bld="$2"; shift ;;
    esac
    shift
  done
  mkdir -p "$bld"
  claim "$bld"
  [ -f "$bld/CMakeCache.txt" ] && check_cache "$bld" "$src"
  mkdir -p "$bld/CMakeFiles"
  printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\\n' \\
    "$(cd "$bld" && pwd -P)" "$(cd "$src" && pwd -P)" >"$bld/CMakeCache.txt"
  sleep 0.05
  exit 0
fi
if [ ! -f "$2/CMakeCache.txt" ]; then
  echo "Error: $2 is not a CMake build directory (missing CMakeCache.txt)" >&2
  exit 1
fi
claim "$2"
check_cache "$2" ""
echo "[ 50%] Building CXX object src/zolvexenc/x.cpp.o" >&2
if [ -e "$FAKE_EDIT_DURING_BUILD" ]; then
  sleep 0.05
  echo "// edited during the build" >>"$FAKE_EDIT_DURING_BUILD"
  rm "$FAKE_EDIT_DURING_BUILD"
  sleep 0.05
fi
if [ -e "$FAKE_FAIL" ]; then
  echo "x.cpp:1: error: broken" >&2
  exit 1
fi
sleep 0.3
mkdir -p "$2/src/zolvexenc"
cat >"$2/src/zolvexenc/zolvexenc" <<'EOF'
#!/bin/sh
echo "cwd $PWD"
for a in "$@"; do printf '[%s]\\n' "$a"; done
if ls -l /proc/$$/fd 2>/dev/null | grep -q zolvex-lock; then
  echo "the launcher's lock is open in the converter"
fi
exit "${FAKE_STATUS:-0}"
EOF
chmod +x "$2/src/zolvexenc/zolvexenc"
echo "[100%] Linking CXX executable zolvexenc" >&2
"""

# Run by ./test.sh in the checkout after the builds.  Holding the build lock
# here would keep ./zolvex calls waiting for the whole test run.
CTEST = """#!/usr/bin/env bash
echo "ctest $*" >>"$FAKE_LOG"
for fd in /proc/$$/fd/*; do
  if [ "$fd" -ef build/.zolvex-lock ]; then
    echo "lock held by ctest $*" >>"$FAKE_LOG"
  fi
done
"""

ARGS = ["-i", "my photos/a.png", "-o", "out", ""]
FOLDERS = ["build", "build-asan", "build-tsan"]
WAITING = "waiting for another ./zolvex call to finish building"


class Tree:
    """The fake checkout, its fake x265 prefixes, the run log and symbolic
    links to the launcher in other folders: links/zolvex, a relative link,
    links/more/zolvex, a link to that link, and links/checkout, a link to
    the checkout's folder.  Paths inside the checkout follow self.tree, so
    they stay right when a step moves the checkout."""

    def __init__(self, root):
        self.root = root
        self.tree = os.path.join(root, "tree")
        self.caller = os.path.join(root, "caller")
        self.bin = os.path.join(root, "bin")
        self.links = os.path.join(root, "links")
        self.log = os.path.join(root, "log")
        self.prefix_file = os.path.join(root, "prefix")
        self.fail_flag = os.path.join(root, "fail")
        self.edit_flag = os.path.join(root, "edit")
        self.hold_flag = os.path.join(root, "hold")
        for d in (self.caller, self.bin, os.path.join(self.links, "more"), os.path.join(self.tree, "scripts"),
                  os.path.join(self.tree, "src"), os.path.join(self.tree, "x265"), os.path.join(self.tree, "tests")):
            os.makedirs(d)
        for name in ("zolvex", "test.sh"):
            shutil.copy(os.path.join(SOURCE_DIR, name), self.path(name))
        # The scripts the two share, set-up replaced by the stub.
        for name in os.listdir(os.path.join(SOURCE_DIR, "scripts")):
            shutil.copy(os.path.join(SOURCE_DIR, "scripts", name), self.path(os.path.join("scripts", name)))
        self.write("scripts/setup.sh", SETUP, executable=True)
        self.write("src/x.cpp", "int main() { return 0; }\n")
        self.write("src/y.cpp", "int y;\n")
        self.write("CMakeLists.txt", "project(fake CXX)\n")
        self.write("x265/build.sh", "#!/bin/sh\n", executable=True)
        self.write("x265/fix.patch", "--- a\n+++ b\n")
        self.write("tests/t_test.py", "\n")
        self.write("README.md", "fake\n")
        for name, text in (("cmake", CMAKE), ("ctest", CTEST)):
            with open(os.path.join(self.bin, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.bin, name), 0o755)
        os.symlink(os.path.join("..", "zolvex"), os.path.join(self.links, "more", "zolvex"))
        self.link()
        self.set_prefix("x265-a")

    @property
    def build(self):
        return os.path.join(self.tree, "build")

    @property
    def stamp(self):
        return os.path.join(self.build, ".zolvex-ready")

    @property
    def converter(self):
        return os.path.join(self.build, "src", "zolvexenc", "zolvexenc")

    def link(self):
        """Points links/zolvex, relative, at the checkout's launcher and
        links/checkout at its folder."""
        remove(os.path.join(self.links, "zolvex"))
        os.symlink(os.path.relpath(self.path("zolvex"), self.links), os.path.join(self.links, "zolvex"))
        remove(os.path.join(self.links, "checkout"))
        os.symlink(self.tree, os.path.join(self.links, "checkout"))

    def path(self, rel):
        return os.path.join(self.tree, rel)

    def write(self, rel, text, executable=False, mode="w"):
        with open(self.path(rel), mode) as f:
            f.write(text)
        if executable:
            os.chmod(self.path(rel), 0o755)

    def set_prefix(self, name):
        self.prefix = os.path.join(self.root, name)
        with open(self.prefix_file, "w") as f:
            f.write(self.prefix + "\n")

    def library(self, name=None):
        return os.path.join(os.path.join(self.root, name) if name else self.prefix, "lib", "libx265.a")

    def let_time_pass(self):
        """Moves every time under the temp dir back 10 s, keeping their
        order, so what a step changes now is clearly newer than any stamp."""
        for top, dirs, files in os.walk(self.root):
            for p in [top] + [os.path.join(top, n) for n in dirs + files]:
                st = os.lstat(p)
                os.utime(p, ns=(st.st_atime_ns - 10 ** 10, st.st_mtime_ns - 10 ** 10), follow_symlinks=False)

    def command(self, start):
        """(argv, working directory) of the launcher started the given way."""
        return {
            "abs": ([self.path("zolvex")], self.caller),
            "rel": (["./zolvex"], self.tree),
            "bash": (["bash", "zolvex"], self.tree),
            "link": ([os.path.join(self.links, "zolvex")], self.caller),
            "chain": ([os.path.join(self.links, "more", "zolvex")], self.caller),
            "folder": ([os.path.join(self.links, "checkout", "zolvex")], self.caller),
            "path": (["zolvex"], self.caller),
            "test": (["./test.sh"], self.tree),
        }[start]

    def start(self, start, status, log=None):
        """Starts the launcher with ARGS, or ./test.sh for the start
        "test"; links/ is on PATH for a bare zolvex.  The fake tools log to
        log, the tree's log by default."""
        argv, cwd = self.command(start)
        env = dict(os.environ, PATH=os.pathsep.join([self.bin, self.links, os.environ.get("PATH", "")]),
                   FAKE_LOG=log or self.log, FAKE_PREFIX_FILE=self.prefix_file, FAKE_FAIL=self.fail_flag,
                   FAKE_EDIT_DURING_BUILD=self.edit_flag, FAKE_HOLD=self.hold_flag, FAKE_STATUS=str(status))
        if start != "test":
            argv = argv + ARGS
        return subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def clear_log(self):
        open(self.log, "w").close()

    def read_log(self, log=None):
        with open(log or self.log) as f:
            return f.read().splitlines()

    def run(self, start, status):
        self.clear_log()
        p = self.start(start, status)
        out, err = p.communicate(timeout=120)
        return p.returncode, out.decode(), err.decode(), self.read_log()


def remove(path):
    """Removes a file; one a faulty launcher never made is no error here."""
    if os.path.lexists(path):
        os.remove(path)


def touch_source(t):
    t.write("src/x.cpp", "// changed\n", mode="a")


def add_source(t):
    os.makedirs(t.path("src/new"))
    t.write("src/new/z.cpp", "int z;\n")


def remove_source(t):
    remove(t.path("src/y.cpp"))


def non_build_files(t):
    t.write("README.md", "more\n", mode="a")
    t.write("tests/t_test.py", "# more\n", mode="a")
    t.write("tests/u_test.py", "\n")


def new_x265_patch(t):
    t.write("x265/fix.patch", "+more\n", mode="a")
    t.set_prefix("x265-b")


def edit_during_build(t):
    touch_source(t)
    os.symlink(t.path("src/x.cpp"), t.edit_flag)


def break_build(t):
    touch_source(t)
    open(t.fail_flag, "w").close()


def mend_build(t):
    remove(t.fail_flag)


def chmod_converter(t):
    if os.path.exists(t.converter):
        os.chmod(t.converter, stat.S_IRUSR | stat.S_IWUSR)


def move_to(name):
    """The whole checkout renamed to name, as a user moves a clone."""
    def move(t):
        moved = os.path.join(t.root, name)
        os.rename(t.tree, moved)
        t.tree = moved
        t.link()
    return move


def copy_to(name):
    """The checkout copied, times kept, and the copy used from now on."""
    def copy(t):
        copied = os.path.join(t.root, name)
        shutil.copytree(t.tree, copied, symlinks=True)
        t.tree = copied
        t.link()
    return copy


def fresh_build(t):
    """No build folders at all, as in a fresh clone."""
    for name in FOLDERS:
        shutil.rmtree(t.path(name), ignore_errors=True)


def both(*actions):
    def run(t):
        for a in actions:
            a(t)
    return run


# (what happens before the run, how the launcher is started, expected path,
# the converter's exit status).  "full": set-up, configure and build run,
# then the converter; "quick": only the converter runs and stderr is empty;
# "failed": the build fails and the converter does not run.  Starts: "abs"
# the launcher's absolute path, "rel" ./zolvex and "bash" bash zolvex inside
# the tree, "link" a relative link to it in another folder, "chain" a link
# to that link in a third folder, "path" a bare zolvex found on PATH, which
# is that link, "folder" the launcher in a link to the checkout's folder;
# all but "rel" and "bash" from another folder.
STEPS = [
    ("fresh tree", None, "abs", "full", 0),
    ("nothing changed", None, "abs", "quick", 0),
    ("nothing changed, status passes through", None, "abs", "quick", 7),
    ("nothing changed, started as ./zolvex inside the tree", None, "rel", "quick", 0),
    ("nothing changed, started as bash zolvex inside the tree", None, "bash", "quick", 0),
    ("nothing changed, started through a link in another folder", None, "link", "quick", 0),
    ("nothing changed, started through a link to a link", None, "chain", "quick", 0),
    ("nothing changed, started as zolvex found on PATH", None, "path", "quick", 2),
    ("a source edited, started through a link to a link", touch_source, "chain", "full", 0),
    ("a source edited, started as zolvex found on PATH", touch_source, "path", "full", 4),
    ("a source edited, started as bash zolvex inside the tree", touch_source, "bash", "full", 0),
    ("a source edited, started through a link to the checkout's folder", touch_source, "folder", "full", 0),
    ("nothing changed, started through a link to the checkout's folder", None, "folder", "quick", 0),
    ("a source edited", touch_source, "abs", "full", 0),
    ("after the rebuild", None, "abs", "quick", 0),
    ("a file added in a new folder of src/", add_source, "abs", "full", 3),
    ("a source removed", remove_source, "abs", "full", 0),
    ("CMakeLists.txt edited", lambda t: t.write("CMakeLists.txt", "# more\n", mode="a"), "abs", "full", 0),
    ("scripts/setup.sh edited", lambda t: t.write("scripts/setup.sh", "# more\n", mode="a"), "abs", "full", 0),
    ("the launcher itself edited", lambda t: t.write("zolvex", "# more\n", mode="a"), "abs", "full", 0),
    ("README and tests/ edited", non_build_files, "abs", "quick", 0),
    ("a source edited while the build ran", edit_during_build, "abs", "full", 0),
    ("after the edit during the build", None, "abs", "full", 0),
    ("stamp removed", lambda t: remove(t.stamp), "abs", "full", 0),
    ("x265 library gone", lambda t: remove(t.library()), "abs", "full", 0),
    ("converter gone", lambda t: remove(t.converter), "abs", "full", 0),
    ("converter not executable", chmod_converter, "abs", "full", 0),
    ("x265 patch changed, set-up prints a new prefix", new_x265_patch, "abs", "full", 0),
    ("the old prefix's library gone", lambda t: remove(t.library("x265-a")), "abs", "quick", 0),
    ("the new prefix's library gone", lambda t: remove(t.library()), "abs", "full", 0),
    ("build fails", break_build, "abs", "failed", 0),
    ("build still fails", None, "abs", "failed", 0),
    ("build mended", mend_build, "abs", "full", 5),
    ("after the mended build", None, "abs", "quick", 0),
    ("checkout moved to another folder", move_to("moved"), "abs", "quick", 0),
    ("a source edited in the moved checkout", touch_source, "abs", "full", 0),
    ("after the rebuild in the moved checkout", None, "link", "quick", 0),
    ("checkout moved and a source edited before any call", both(move_to("moved again"), touch_source), "rel",
     "full", 0),
    ("stamp removed in the moved checkout", lambda t: remove(t.stamp), "path", "full", 0),
    ("checkout copied, the copy started", copy_to("copy"), "abs", "quick", 0),
    ("a source edited in the copy", touch_source, "chain", "full", 6),
    ("after the rebuild in the copy", None, "rel", "quick", 0),
]

# (what happens before, how the calls started at once start, whether one of
# the launcher calls must set up and build, the converter's exit status).
# All work on one build/; a "test" start is ./test.sh, which always sets up
# and builds, and must succeed beside the launcher calls and other runs of
# its own.
AT_ONCE = [
    ("three calls at once on a fresh tree", fresh_build, ["abs", "link", "rel"], True, 0),
    ("three calls at once after a source edit", touch_source, ["abs", "link", "rel"], True, 6),
    ("two calls at once after the checkout moved and a source edited",
     both(move_to("moved at once"), touch_source), ["abs", "link"], True, 0),
    ("three calls at once, nothing changed", None, ["abs", "link", "rel"], False, 1),
    ("./test.sh and two calls at once after a source edit", touch_source, ["test", "abs", "link"], True, 0),
    ("./test.sh, a call and ./test.sh at once on a fresh tree", fresh_build, ["test", "rel", "test"], True, 4),
]

# (what happens before, who holds the lock on build/.zolvex-lock, how the
# call is started, expected path) of one call while the lock is held:
# "flock" this test holds it, as a call that builds does; "test.sh" a
# ./test.sh run that waits in its set-up.  The path "tests" is a ./test.sh
# run.
LOCK_HELD = [
    ("nothing changed, the lock held elsewhere", None, "flock", "abs", "quick"),
    ("a source edited, the lock held elsewhere", touch_source, "flock", "abs", "full"),
    ("./test.sh, the lock held elsewhere", None, "flock", "test", "tests"),
    ("a source edited, ./test.sh setting up", touch_source, "test.sh", "abs", "full"),
    ("./test.sh while another ./test.sh sets up", None, "test.sh", "test", "tests"),
]

# (what happens before ./test.sh runs, the build folders whose cache names
# the checkout's old folder, which it must configure afresh with a notice).
# The tree was built by ./zolvex alone before the first row.
TEST_RUNS = [
    ("checkout moved after ./zolvex built it", move_to("moved"), ["build"]),
    ("checkout moved after ./test.sh built it", move_to("moved again"), FOLDERS),
    ("checkout copied after ./test.sh built it, a source edited", both(copy_to("copy"), touch_source), FOLDERS),
]


def expected_output(caller):
    return "cwd %s\n" % caller + "".join("[%s]\n" % a for a in ARGS)


def check_converter(rc, out, err, status, caller):
    if rc != status or out != expected_output(caller):
        return ["converter: status %d (want %d), stdout %r\nstderr %r" % (rc, status, out, err)]
    return []


def step_names(log):
    """The log as "setup", "cmake" (configure) and "cmake --build"."""
    return [line.split()[0] + (" --build" if "--build" in line else "") for line in log]


def check_log(t, log):
    """What is wrong with the log of one full run."""
    names = step_names(log)
    if names != ["setup", "cmake", "cmake --build"]:
        return ["expected set-up, configure, build in that order, got %r" % log]
    if "-DX265_ROOT=%s" % t.prefix not in log[1].split():
        return ["configure did not get the prefix set-up printed: %r" % log[1]]
    # cmake keeps the folders as given; physical paths name them the same
    # way however the launcher was reached.
    tree = os.path.realpath(t.tree)
    if not log[1].startswith("cmake -S %s -B %s/build -D" % (tree, tree)):
        return ["configure did not get the checkout's physical path %r: %r" % (tree, log[1])]
    return []


def folder_of(line):
    """The build folder a logged cmake or ctest run works in."""
    words = line.split()
    for flag in ("-B", "--build", "--test-dir"):
        if flag in words[:-1]:
            return os.path.basename(words[words.index(flag) + 1])
    return None


def notice(folder):
    return "%s/ was configured for another folder; configuring it afresh" % folder


def check_tests(t, rc, out, err, log, stale):
    """What is wrong with one ./test.sh run: it must pass, set up once
    first, then configure, build and test each build folder in that order,
    ctest not holding the build lock, and tell of exactly the folders in
    stale being configured afresh."""
    wrong = []
    if rc != 0 or out.splitlines()[-1:] != ["all tests passed"]:
        wrong.append("./test.sh failed: status %d, stdout %r\nstderr %r" % (rc, out[-300:], err))
    names = step_names(log)
    if names[:1] != ["setup"] or names.count("setup") != 1:
        wrong.append("expected one set-up, first: %r" % log)
    if any(name == "lock" for name in names):
        wrong.append("ctest ran holding the build lock: %r" % log)
    for folder in FOLDERS:
        runs = [(name, line) for name, line in zip(names, log) if name != "lock" and folder_of(line) == folder]
        if [name for name, _ in runs] != ["cmake", "cmake --build", "ctest"]:
            wrong.append("expected configure, build, ctest of %s/ in that order: %r" % (folder, log))
        elif "-DX265_ROOT=%s" % t.prefix not in runs[0][1].split():
            wrong.append("configure of %s/ did not get the prefix set-up printed: %r" % (folder, runs[0][1]))
    told = [line for line in err.splitlines() if "configured for another folder" in line]
    if told != [notice(f) for f in stale]:
        wrong.append("told %r of folders configured afresh, want %r" % (told, [notice(f) for f in stale]))
    if "wait" in err.lower():
        wrong.append("told of waiting with no other call building: %r" % err)
    return wrong


def drop_waiting(err):
    """stderr without a first line telling of a wait for the lock."""
    lines = err.splitlines(True)
    return "".join(lines[1:]) if lines[:1] == [WAITING + "\n"] else err


def check_tree(t, built):
    """What is wrong with the tree after a call: the stamp (when the call
    built or found it up to date), temporary files and build folders made
    outside the checkout, which are removed so the fault is told once."""
    wrong = []
    if built:
        if not os.path.exists(t.stamp):
            wrong.append("no stamp after a successful run")
        else:
            with open(t.stamp) as f:
                stamped = f.read().strip()
            if stamped != t.prefix:
                wrong.append("stamp names %r, set-up printed %r" % (stamped, t.prefix))
    leftovers = [n for n in os.listdir(t.build) if n.startswith(".zolvex")] if os.path.isdir(t.build) else []
    if set(leftovers) - {".zolvex-ready", ".zolvex-lock"}:
        wrong.append("temporary files left in build/: %r" % leftovers)
    for d in (t.caller, t.links, os.path.join(t.links, "more")):
        if os.path.exists(os.path.join(d, "build")):
            wrong.append("build/ made in %s, outside the checkout" % d)
            shutil.rmtree(os.path.join(d, "build"))
    return wrong


def check(t, path, rc, out, err, log, status, caller):
    """What is wrong with one run, as a list of messages."""
    wrong = []
    if path == "tests":
        return check_tests(t, rc, out, err, log, []) + check_tree(t, False)
    if path == "quick":
        if log:
            wrong.append("set-up or cmake ran: %r" % log)
        if err:
            wrong.append("stderr not empty: %r" % err)
    else:
        wrong += check_log(t, log)
        if "wait" in err.lower():
            wrong.append("told of waiting with no other call building: %r" % err)
    if path == "failed":
        if rc == 0 or "cwd " in out:
            wrong.append("a failed build ran the converter (status %d, stdout %r)" % (rc, out))
        if os.path.exists(t.stamp):
            wrong.append("a failed build left the stamp")
    else:
        wrong += check_converter(rc, out, err, status, caller)
    return wrong + check_tree(t, path != "failed")


def run_at_once(t, starts, build, status):
    """Starts calls at once; what is wrong with them between them.  Each
    ./test.sh logs on its own, the launcher calls to the tree's log."""
    t.clear_log()
    logs = ["%s-%d" % (t.log, i) if start == "test" else t.log for i, start in enumerate(starts)]
    for log in logs:
        open(log, "w").close()
    procs = [t.start(start, status, log) for start, log in zip(starts, logs)]
    outputs = [p.communicate(timeout=120) for p in procs]
    everything = [(p.returncode, out.decode(), err.decode()) for p, (out, err) in zip(procs, outputs)]
    wrong = []
    for i, (start, log, (rc, out, err)) in enumerate(zip(starts, logs, everything)):
        if start == "test":
            wrong += ["./test.sh %d: %s" % (i, w)
                      for w in check_tests(t, rc, out, drop_waiting(err), t.read_log(log), [])]
    results = [r for start, r in zip(starts, everything) if start != "test"]
    starts = [start for start in starts if start != "test"]
    log = t.read_log()
    for start, (rc, out, err) in zip(starts, results):
        wrong += ["call %s: %s" % (start, w) for w in check_converter(rc, out, err, status, t.command(start)[1])]
    names = step_names(log)
    want = 1 if build else 0
    for step in ("setup", "cmake", "cmake --build"):
        if names.count(step) != want:
            wrong.append("%r ran %d times between the calls, want %d: %r" % (step, names.count(step), want, log))
    if build and names == ["setup", "cmake", "cmake --build"]:
        wrong += check_log(t, log)
    builders = [err for _, _, err in results if "Linking" in err]
    others = [err for _, _, err in results if "Linking" not in err]
    if len(builders) != want:
        wrong.append("%d calls showed build progress, want %d" % (len(builders), want))
    for err in others:
        if len(err.splitlines()) > (1 if build else 0):
            wrong.append("a call that did not build printed %r" % err)
    return wrong + check_tree(t, True)


def hold_lock(t, holder):
    """Takes the build lock the given way; returns (release, check), the
    functions that let it go and tell what is wrong with the holder."""
    if holder == "flock":
        lock = open(os.path.join(t.build, ".zolvex-lock"), "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        return lock.close, lambda: []
    # ./test.sh takes the lock, then sets up; the stub set-up waits while
    # the hold file exists.
    log = t.log + "-holder"
    open(log, "w").close()
    open(t.hold_flag, "w").close()
    p = t.start("test", 0, log)
    deadline = time.time() + 60
    while not t.read_log(log) and p.poll() is None and time.time() < deadline:
        time.sleep(0.01)

    def check_holder():
        out, err = (x.decode() for x in p.communicate(timeout=120))
        return ["the ./test.sh holding the lock: %s" % w
                for w in check_tests(t, p.returncode, out, err, t.read_log(log), [])]
    return lambda: remove(t.hold_flag), check_holder


def run_lock_held(t, holder, start, path):
    """One call while another holds the build lock; what is wrong with it."""
    wrong = []
    os.makedirs(t.build, exist_ok=True)
    t.clear_log()
    release, check_holder = hold_lock(t, holder)
    p = t.start(start, 0)
    try:
        if path == "quick":
            try:
                out, err = p.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                wrong.append("the quick path waited for the build lock")
        else:
            time.sleep(0.5)
            if p.poll() is not None:
                wrong.append("ended (status %d) while another call held the lock" % p.returncode)
            if t.read_log():
                wrong.append("set-up or cmake ran while another call held the lock: %r" % t.read_log())
    finally:
        release()
    out, err = (x.decode() for x in p.communicate(timeout=120))
    wrong += check_holder()
    if path != "quick":
        if (err.splitlines() or [""])[0] != WAITING:
            wrong.append("a call that had to wait did not say so first: %r" % err)
        err = "\n".join(err.splitlines()[1:])
    return wrong + check(t, path, p.returncode, out, err, t.read_log(), 0, t.command(start)[1])


def main():
    d = s.scratch_dir()
    t = Tree(d)
    failures = []
    for name, action, start, path, status in STEPS:
        t.let_time_pass()
        if action:
            action(t)
        rc, out, err, log = t.run(start, status)
        failures += ["%s: %s" % (name, w) for w in check(t, path, rc, out, err, log, status, t.command(start)[1])]
    # Calls at once and the lock on a tree of their own, built first, so
    # what went wrong above does not decide what happens here.
    t = Tree(os.path.join(d, "at-once"))
    rc, out, err, log = t.run("abs", 0)
    failures += ["building the tree for calls at once: %s" % w
                 for w in check(t, "full", rc, out, err, log, 0, t.caller)]
    for name, action, starts, build, status in AT_ONCE:
        t.let_time_pass()
        if action:
            action(t)
        failures += ["%s: %s" % (name, w) for w in run_at_once(t, starts, build, status)]
    for name, action, holder, start, path in LOCK_HELD:
        t.let_time_pass()
        if action:
            action(t)
        failures += ["%s: %s" % (name, w) for w in run_lock_held(t, holder, start, path)]
    # ./test.sh in a moved or copied checkout, on a tree built by ./zolvex.
    t = Tree(os.path.join(d, "tests"))
    rc, out, err, log = t.run("abs", 0)
    failures += ["building the tree for ./test.sh: %s" % w for w in check(t, "full", rc, out, err, log, 0, t.caller)]
    for name, action, stale in TEST_RUNS:
        t.let_time_pass()
        action(t)
        rc, out, err, log = t.run("test", 0)
        failures += ["%s: %s" % (name, w) for w in check_tests(t, rc, out, err, log, stale) + check_tree(t, False)]
    return s.finish(d, failures)


if __name__ == "__main__":
    sys.exit(main())
