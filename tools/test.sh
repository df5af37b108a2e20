#!/usr/bin/env bash
# Builds the test suite twice and runs it under CTest each time: the release
# configuration (build/release, the static executable, in the build directory
# tools/setup.sh made, so that its objects are reused) and AddressSanitizer
# with UndefinedBehaviorSanitizer (build/asan). Whatever tests CTest lists in
# each build run. Both suites always run; the script fails if either does.
# Each build and each test run is one step (tools/steps.sh), which says every
# 20 s how far it has come. The script ends with one line for each reason a
# test was skipped, with how many tests it covers, and then the counts of
# both suites together.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
bash tools/setup.sh

jobs=$(nproc)
# Any finding ends the test that made it, with the stack that led there.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run_tests DIR: runs the tests of the build in DIR, its JUnit report in
# DIR/junit.xml and a copy of CTest's output in DIR/ctest.log.
run_tests() {
  rm -f "$1/junit.xml"
  ctest --test-dir "$1" --output-on-failure -j"$jobs" --output-junit junit.xml 2>&1 |
    tee "$1/ctest.log"
}

# summary DIR: CTest's summary of the last run_tests DIR.
summary() {
  echo "== $1: $(grep -E '^[0-9]+% tests passed' "$1/ctest.log")"
}

# skip_reasons SUITE JUNIT: one line for each reason the JUnit report gives
# for skipping tests: the suite, how many tests, and the reason their output
# gives (the line after GoogleTest's "Skipped", or else its last line), in
# the order of the first test skipped for it.
skip_reasons() {
  [[ -f $2 ]] || return 0
  awk -v suite="$1" '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase / {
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
      if (skipped) {
        why = unescape(reason != "" ? reason : last)
        if (!(why in count)) order[++reasons] = why
        count[why]++
      }
      skipped = 0
    }
    END {
      for (i = 1; i <= reasons; i++)
        printf "skipped: %s, %d test%s: %s\n", suite, count[order[i]],
               count[order[i]] == 1 ? "" : "s", order[i]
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
if ((release_status == 0)); then
  step "running the release tests" run_tests build/release || release_status=1
  ((release_status)) || summary build/release
fi

asan_status=0
# The sanitizers' checks are the same at -O1, the level they recommend, which
# compiles in half the time of -O2 (the release suite covers -O2); -g1 keeps
# the line tables their reports show. -O0 compiles in a third less time, but
# its tests then take over three times the processor time, more than it saves.
step "configuring the sanitizer suite (build/asan)" \
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORDORACLE_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" || asan_status=1
if ((asan_status == 0)); then
  step "building the sanitizer suite" cmake --build build/asan -j"$jobs" || asan_status=1
fi
if ((asan_status == 0)); then
  step "running the sanitizer tests" run_tests build/asan || asan_status=1
  ((asan_status)) || summary build/asan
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
