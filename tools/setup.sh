#!/usr/bin/env bash
# Installs what the build needs (Debian packages only) and builds the release
# executable at build/release/wordoracle. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_packages.sh g++ cmake make libssl-dev libgtest-dev man-db strace valgrind

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWORDORACLE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
