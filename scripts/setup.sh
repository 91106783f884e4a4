#!/usr/bin/env bash
# Installs the Debian packages the project needs and builds the patched x265.
# Safe to run again: installed packages and a cached x265 build are skipped.
# Prints nothing on stdout but the x265 install prefix on its last line.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake pkg-config nasm dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libyuv-dev libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev
  ffmpeg libde265-examples libjpeg-turbo-progs imagemagick gifsicle python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >&2
  apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

"$here/x265/build.sh"
