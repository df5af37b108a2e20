#!/usr/bin/env bash
# Installs what the build needs (Debian packages only) and builds the release
# executable at build/release/wordoracle. Safe to run again.
#
# One line a step; what the tools print goes to a log, which is shown only
# when its step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh

step "installing missing Debian packages" \
  bash tools/install_packages.sh g++ cmake make libssl-dev libgtest-dev man-db strace valgrind parallel clang-format
# The first configuration leaves the tests out; tools/test.sh turns them on in
# the same build directory, which then reuses what this build made.
test_option=()
[[ -f build/release/CMakeCache.txt ]] || test_option=(-DWORDORACLE_TESTS=OFF)
step "configuring build/release" \
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${test_option[@]}"
step "building build/release/wordoracle" \
  cmake --build build/release -j"$(nproc)" --target wordoracle wordoracle_release_files
