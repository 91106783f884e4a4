"""The ./zolvex launcher on a throw-away copy of the checkout: a stub
scripts/setup.sh that logs its run and prints an x265 prefix, and a fake
cmake first on PATH that logs its arguments and, to build, writes a
converter that prints its arguments and working directory.  A table of
steps, each run after the tree's times have been moved back as if a while
had passed, checks when the launcher takes the full path (set-up, configure,
build, then the converter) and when it starts the converter at once with
nothing of its own on stderr: a fresh tree, an unchanged tree, edited, added
and removed sources, a file edited while the build ran, files that do not
build the converter, a missing stamp, binary or x265 library, set-up
printing a new prefix, and a failed build, which must leave no stamp so the
next call tries again.  Arguments (with spaces, empty) and the exit status
pass through on both paths, relative to the caller's directory."""

import os
import shutil
import stat
import subprocess
import sys

import inputs_support as s

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))

SETUP = """#!/usr/bin/env bash
set -euo pipefail
echo setup >>"$FAKE_LOG"
prefix="$(cat "$FAKE_PREFIX_FILE")"
mkdir -p "$prefix/lib" "$prefix/include"
: >"$prefix/lib/libx265.a"
echo "$prefix"
"""

CMAKE = """#!/usr/bin/env bash
echo "cmake $*" >>"$FAKE_LOG"
[ "$1" = --build ] || exit 0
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
mkdir -p "$2/src/zolvexenc"
cat >"$2/src/zolvexenc/zolvexenc" <<'EOF'
#!/bin/sh
echo "cwd $PWD"
for a in "$@"; do printf '[%s]\\n' "$a"; done
exit "${FAKE_STATUS:-0}"
EOF
chmod +x "$2/src/zolvexenc/zolvexenc"
echo "[100%] Linking CXX executable zolvexenc" >&2
"""

ARGS = ["-i", "my photos/a.png", "-o", "out", ""]


class Tree:
    """The fake checkout, its fake x265 prefixes and the run log."""

    def __init__(self, root):
        self.root = root
        self.tree = os.path.join(root, "tree")
        self.caller = os.path.join(root, "caller")
        self.bin = os.path.join(root, "bin")
        self.log = os.path.join(root, "log")
        self.prefix_file = os.path.join(root, "prefix")
        self.fail_flag = os.path.join(root, "fail")
        self.edit_flag = os.path.join(root, "edit")
        self.stamp = os.path.join(self.tree, "build", ".zolvex-ready")
        self.converter = os.path.join(self.tree, "build", "src", "zolvexenc", "zolvexenc")
        for d in (self.caller, self.bin, os.path.join(self.tree, "scripts"), os.path.join(self.tree, "src"),
                  os.path.join(self.tree, "x265"), os.path.join(self.tree, "tests")):
            os.makedirs(d)
        shutil.copy(os.path.join(SOURCE_DIR, "zolvex"), os.path.join(self.tree, "zolvex"))
        self.write("scripts/setup.sh", SETUP, executable=True)
        self.write("src/x.cpp", "int main() { return 0; }\n")
        self.write("src/y.cpp", "int y;\n")
        self.write("CMakeLists.txt", "project(fake CXX)\n")
        self.write("x265/build.sh", "#!/bin/sh\n", executable=True)
        self.write("x265/fix.patch", "--- a\n+++ b\n")
        self.write("tests/t_test.py", "\n")
        self.write("README.md", "fake\n")
        with open(os.path.join(self.bin, "cmake"), "w") as f:
            f.write(CMAKE)
        os.chmod(os.path.join(self.bin, "cmake"), 0o755)
        self.set_prefix("x265-a")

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

    def run(self, argv0, cwd, args, status):
        open(self.log, "w").close()
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""), FAKE_LOG=self.log,
                   FAKE_PREFIX_FILE=self.prefix_file, FAKE_FAIL=self.fail_flag,
                   FAKE_EDIT_DURING_BUILD=self.edit_flag, FAKE_STATUS=str(status))
        p = subprocess.run([argv0] + args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        with open(self.log) as f:
            log = f.read().splitlines()
        return p.returncode, p.stdout.decode(), p.stderr.decode(), log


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


# (what happens before the run, how the launcher is started, expected path,
# the converter's exit status).  "full": set-up, configure and build run,
# then the converter; "quick": only the converter runs and stderr is empty;
# "failed": the build fails and the converter does not run.
STEPS = [
    ("fresh tree", None, "abs", "full", 0),
    ("nothing changed", None, "abs", "quick", 0),
    ("nothing changed, status passes through", None, "abs", "quick", 7),
    ("nothing changed, started as ./zolvex inside the tree", None, "rel", "quick", 0),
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
]


def check(t, path, rc, out, err, log, status, caller):
    """What is wrong with one run, as a list of messages."""
    wrong = []
    expected_out = "cwd %s\n" % caller + "".join("[%s]\n" % a for a in ARGS)
    build_dir = os.path.join(t.tree, "build")
    if path == "quick":
        if log:
            wrong.append("set-up or cmake ran: %r" % log)
        if err:
            wrong.append("stderr not empty: %r" % err)
    else:
        names = [line.split()[0] + (" --build" if "--build" in line else "") for line in log]
        if names != ["setup", "cmake", "cmake --build"]:
            wrong.append("expected set-up, configure, build in that order, got %r" % log)
        elif "-DX265_ROOT=%s" % t.prefix not in log[1].split():
            wrong.append("configure did not get the prefix set-up printed: %r" % log[1])
    if path == "failed":
        if rc == 0 or "cwd " in out:
            wrong.append("a failed build ran the converter (status %d, stdout %r)" % (rc, out))
        if os.path.exists(t.stamp):
            wrong.append("a failed build left the stamp")
    else:
        if rc != status or out != expected_out:
            wrong.append("converter: status %d (want %d), stdout %r\nstderr %r" % (rc, status, out, err))
        if not os.path.exists(t.stamp):
            wrong.append("no stamp after a successful run")
        else:
            with open(t.stamp) as f:
                stamped = f.read().strip()
            if stamped != t.prefix:
                wrong.append("stamp names %r, set-up printed %r" % (stamped, t.prefix))
    leftovers = [n for n in os.listdir(build_dir) if n.startswith(".zolvex")] if os.path.isdir(build_dir) else []
    if leftovers not in ([], [".zolvex-ready"]):
        wrong.append("temporary files left in build/: %r" % leftovers)
    return wrong


def main():
    d = s.scratch_dir()
    t = Tree(d)
    failures = []
    for name, action, start, path, status in STEPS:
        t.let_time_pass()
        if action:
            action(t)
        if start == "abs":
            argv0, cwd = t.path("zolvex"), t.caller
        else:
            argv0, cwd = "./zolvex", t.tree
        rc, out, err, log = t.run(argv0, cwd, ARGS, status)
        failures += ["%s: %s" % (name, w) for w in check(t, path, rc, out, err, log, status, cwd)]
    return s.finish(d, failures)


if __name__ == "__main__":
    sys.exit(main())
