#!/usr/bin/env bash
# Builds x265 3.5 from Debian's source package with the project's patch as a
# static library (no CLI, no shared library, assembly on) and caches it
# outside the clone.  Prints the install prefix as its last stdout line;
# everything else goes to stderr.  A cached build is reused as long as the
# patches and this script are unchanged.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Applied in this order: the reference choice of animations' alpha pictures,
# then the border extension of pictures one CTU wide.
patch_files=("$here/alpha-gif-reference.patch" "$here/single-ctu-column-border.patch")
cache_root="${ZOLVEX_CACHE:-/var/cache/zolvex}"
key="$(cat "${patch_files[@]}" "$0" | sha256sum | cut -c1-16)"
prefix="$cache_root/x265-3.5-$key"

if [ -f "$prefix/lib/libx265.a" ] && [ -f "$prefix/include/x265.h" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "x265: $*" >&2; }

# apt-get source needs deb-src entries.  Derive them from the machine's own
# Debian package sources so no mirror is named here.
ensure_deb_src() {
  if apt-get source --print-uris x265 >/dev/null 2>&1; then
    return
  fi
  log "adding deb-src entries mirrored from the configured Debian sources"
  python3 - <<'PY'
import glob, re
stanzas = []
for path in glob.glob('/etc/apt/sources.list.d/*.sources'):
    for block in re.split(r'\n\s*\n', open(path).read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith('#') or ':' not in line:
                continue
            k, v = line.split(':', 1)
            fields[k.strip()] = v.strip()
        types = fields.get('Types', '').split()
        signed = fields.get('Signed-By', '')
        if 'deb' in types and 'debian-archive-keyring' in signed:
            fields['Types'] = 'deb-src'
            stanzas.append('\n'.join(f'{k}: {v}' for k, v in fields.items()))
lines = []
for path in ['/etc/apt/sources.list'] + glob.glob('/etc/apt/sources.list.d/*.list'):
    try:
        text = open(path).read()
    except OSError:
        continue
    for line in text.splitlines():
        m = re.match(r'\s*deb\s+(.*)$', line)
        if m and '/debian' in m.group(1):
            lines.append('deb-src ' + m.group(1))
if stanzas:
    open('/etc/apt/sources.list.d/zolvex-deb-src.sources', 'w').write('\n\n'.join(stanzas) + '\n')
if lines:
    open('/etc/apt/sources.list.d/zolvex-deb-src.list', 'w').write('\n'.join(lines) + '\n')
PY
  apt-get update >&2
}

ensure_deb_src
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log "fetching the source package"
(cd "$work" && apt-get source x265 >&2)
src="$(find "$work" -maxdepth 1 -type d -name 'x265-3.5*' | head -n 1)"
[ -n "$src" ] || { log "x265 3.5 source not found"; exit 1; }
for patch_file in "${patch_files[@]}"; do
  log "applying $(basename "$patch_file")"
  patch -d "$src" -p1 --forward < "$patch_file" >&2
done

log "building (static, assembly on)"
cmake -S "$src/source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DENABLE_SHARED=OFF -DENABLE_CLI=OFF -DENABLE_ASSEMBLY=ON -DENABLE_LIBNUMA=OFF \
  -DENABLE_PIC=ON -DCMAKE_INSTALL_PREFIX="$work/install" >&2
cmake --build "$work/build" -j "$(nproc)" >&2
cmake --install "$work/build" >&2

mkdir -p "$cache_root"
rm -rf "$prefix.tmp"
mkdir -p "$prefix.tmp"
cp -r "$work/install/include" "$prefix.tmp/include"
mkdir -p "$prefix.tmp/lib"
cp "$work/install/lib/libx265.a" "$prefix.tmp/lib/"
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
log "installed in $prefix"
echo "$prefix"
