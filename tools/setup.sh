#!/usr/bin/env bash
# Installs what the build needs (Debian packages only) and builds the release
# executable at build/release/wordoracle. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libssl-dev libgtest-dev man-db strace valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWORDORACLE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
