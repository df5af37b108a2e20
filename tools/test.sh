#!/usr/bin/env bash
# Builds the test suite twice and runs it under CTest each time: the release
# configuration (build/test, the static executable) and AddressSanitizer with
# UndefinedBehaviorSanitizer (build/asan). Both always run; the script fails
# if either does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh >/dev/null

jobs=$(nproc)
# Any finding ends the test that made it, with the stack that led there.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run_suite DIR CMAKE_ARGUMENTS...: configures, builds and tests one build.
run_suite() {
  local dir=$1
  shift
  echo "== $dir: building"
  cmake -S . -B "$dir" "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    echo "== $dir: testing" &&
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

status=0
run_suite build/test -DCMAKE_BUILD_TYPE=Release || status=1
run_suite build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORDORACLE_SANITIZE=ON || status=1
exit $status
