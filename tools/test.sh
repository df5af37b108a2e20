#!/usr/bin/env bash
# Builds the test suite twice and runs it under CTest each time: the release
# configuration (build/release, the static executable, in the build directory
# tools/setup.sh made, so that its objects are reused) and AddressSanitizer
# with UndefinedBehaviorSanitizer (build/asan). Whatever tests CTest lists in
# each build run. The release tests run while the sanitizer build compiles.
# Both suites always run; the script fails if either does. It ends with one
# line for each skipped test, saying why it was skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
bash tools/setup.sh

jobs=$(nproc)
# Any finding ends the test that made it, with the stack that led there.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# run_tests DIR: runs the tests of the build in DIR, its JUnit report in
# DIR/junit.xml.
run_tests() {
  rm -f "$1/junit.xml"
  ctest --test-dir "$1" --output-on-failure -j"$jobs" --output-junit junit.xml
}

# report DIR LOG STATUS: the outcome of run_tests DIR, whose output is in LOG:
# its summary when it passed, all of it when it failed.
report() {
  if (($3 == 0)); then
    echo "== $1: $(grep -E '^[0-9]+% tests passed' "$2")"
  else
    echo "== $1: tests FAILED; the output of CTest:"
    cat "$2"
  fi
}

# skip_reasons SUITE JUNIT: one line for each test the JUnit report marks
# skipped: the suite, the test, and the reason its output gives (the line
# after GoogleTest's "Skipped", or else its last line).
skip_reasons() {
  [[ -f $2 ]] || return 0
  awk -v suite="$1" '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase / {
      match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
      skipped = ($0 ~ /status="(notrun|disabled|skipped)"/)
      reason = ""; last = ""; after_skip = 0
    }
    /<skipped/ { skipped = 1 }
    {
      line = $0; sub(/^[ \t]*(<system-out>)?/, "", line); sub(/<\/system-out>.*/, "", line)
      if (after_skip && reason == "" && line != "") reason = line
      if (line ~ /: Skipped$/) after_skip = 1
      if (line != "" && line !~ /^</ && line !~ /^\[/) last = line
    }
    /<\/testcase>/ {
      if (skipped) printf "skipped: %s %s: %s\n", suite, unescape(name), unescape(reason != "" ? reason : last)
      skipped = 0
    }' "$2"
}

# A report left by an earlier run must not be taken for this one's.
rm -f build/release/junit.xml build/asan/junit.xml
status=0
release_status=0
step "configuring the release suite (build/release)" \
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWORDORACLE_TESTS=ON || release_status=1
if ((release_status == 0)); then
  step "building the release suite" cmake --build build/release -j"$jobs" || release_status=1
fi
release_tests=
if ((release_status == 0)); then
  echo "== running the release tests while the sanitizer suite builds"
  run_tests build/release >"$logs/release" 2>&1 &
  release_tests=$!
fi

asan_status=0
# The sanitizers' checks are the same at -O1, the level they recommend, which
# compiles in half the time of -O2 (the release suite covers -O2); -g1 keeps
# the line tables their reports show.
step "configuring the sanitizer suite (build/asan)" \
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORDORACLE_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" || asan_status=1
if ((asan_status == 0)); then
  step "building the sanitizer suite" cmake --build build/asan -j"$jobs" || asan_status=1
fi

if [[ -n $release_tests ]]; then
  wait "$release_tests" || release_status=1
  report build/release "$logs/release" "$release_status"
fi
if ((asan_status == 0)); then
  echo "== running the sanitizer tests"
  run_tests build/asan >"$logs/asan" 2>&1 || asan_status=1
  report build/asan "$logs/asan" "$asan_status"
fi
((release_status == 0 && asan_status == 0)) || status=1

if ((status == 0)); then echo "== both suites passed"; else echo "== a suite FAILED"; fi
skip_reasons release build/release/junit.xml
skip_reasons sanitizers build/asan/junit.xml
# The two suites' counts together, as the last line.
awk '/<testsuite/ { in_suite = 1 }
     in_suite && match($0, /(tests|failures|disabled|skipped)="[0-9]+"/) {
       split(substr($0, RSTART, RLENGTH), kv, "=")
       gsub(/"/, "", kv[2]); count[kv[1]] += kv[2]
     }
     in_suite && />/ { in_suite = 0 }
     END {
       not_run = count["skipped"] + count["disabled"]
       printf "tests: %d passed, %d failed, %d skipped\n",
              count["tests"] - count["failures"] - not_run, count["failures"], not_run
     }' build/release/junit.xml build/asan/junit.xml 2>/dev/null || true
exit $status
