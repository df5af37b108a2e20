#!/usr/bin/env bash
# Whole-process figures of the release executable against its floors.
#
#   bench/run.sh [RUNS]            one word, then the word lists, then one
#                                  run's instruction count (the default)
#   bench/run.sh one [RUNS]        one word and the banner against the floor,
#                                  the populated floor and the empty program
#   bench/run.sh words [RUNS]      1,000, 10,000, 100,000 words and as many as
#                                  fit the argument limit, each against the
#                                  word floor with the same words
#   bench/run.sh crosscheck [RUNS] the one-word commands again under
#                                  hyperfine -N and perf stat -r
#   bench/run.sh selftest [RUNS]   the harness measured against itself
#   bench/run.sh decode [RUNS]     one resource decoding per process, for each
#                                  decoder and destination, against the floor
#   bench/run.sh stages [RUNS]     the run's stages as processes, each with
#                                  those before it, against the floor; then
#                                  the same stages timed warm in-process
#   bench/run.sh phases [RUNS] [OTHER]  the phases of a one-word run, timed
#                                  inside RUNS fresh processes (default 201):
#                                  each phase's median in microseconds; with
#                                  OTHER, another build's stage probe, the two
#                                  alternate and both are shown
#   bench/run.sh versus [RUNS] OTHER  this build against OTHER, another
#                                  build's release executable: one word (with
#                                  the floor), then 100,000 words, each as
#                                  processes in a runner of its own, with
#                                  COPIES copies of each executable
#
# RUNS is the number of counted rounds (default 41; crosscheck: 100 runs).
# COPIES (environment, default 3) is the number of copies of each executable
# the runner takes in turn (below).
# Needs Debian's cmake, g++, git, valgrind (the instruction count), hyperfine
# and linux-perf (crosscheck and selftest).
#
# Builds the release executable and the benchmarks in build/perf. Every
# comparison is one invocation of bench/spawn.cc's runner, and holds one size
# class only: the runner starts every child with posix_spawn and reads a
# command's arguments only when it runs it, so a long list never weighs on
# another command's figures. The runner prints a Markdown table, one row a
# command: the median wall time and its quartiles, the median processor time
# (the child's own, from wait4), both as ratios to the class's floor, the
# work above a process start ((command − empty) / (floor − empty), where the
# empty program is in the class), median minor faults, peak resident memory,
# and failed runs.
#
# Page-cache state: the executables are copied into fresh directories, each
# copy is written out and its pages dropped from the page cache (sync, then
# dd iflag=nocache), then read back whole in one sequential read (cat), so
# that every one of them is in the state a file read from the disk in one go
# is in. The kernel keeps a file's pages in folios whose size depends on how
# they came in: the linker's own output maps in fewer, larger folios (the
# floor takes 33 faults from it against 79 from a copy read back), and a copy
# read back by the page faults of its first run, rather than by one read,
# lands in folios that vary from copy to copy: eight such copies of one
# executable spread over 7 % in processor time and ran 3 % slower on
# average, where eight copies read back in one read spread over 4 %. Figures
# of executables in different states do not compare. Each executable is
# copied COPIES times, since even copies in the same state differ by a
# per cent or two.
#
# The floors (bench/floor.cc) are static processes that embed the model
# resource file as the program does and read every byte of it once, asking
# for each cache line a page ahead as the program's decoders do: the
# floor page by page, the populated floor after asking for all its pages in
# one call (MADV_POPULATE_READ; the program does not, since that costs more),
# the word floor page by page and then writing "word: label" for each
# argument. The empty program
# (bench/empty.c) does nothing. All are built as the release executable is.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case ${1:-} in
  one | words | crosscheck | selftest | decode | stages | phases | versus) mode=$1; shift ;;
esac
runs=${1:-41}
other=${2:-}
if [[ $mode == versus && ! -x $other ]]; then
  echo "usage: bench/run.sh versus RUNS OTHER_EXECUTABLE" >&2
  exit 2
fi
build=build/perf

source tools/steps.sh
step "configuring $build" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DWORDORACLE_TESTS=OFF -DWORDORACLE_BENCH=ON
# The in-process timings under Google Benchmark are run on their own
# (bench/CMakeLists.txt).
if ! grep -Eq '^WORDORACLE_GOOGLE_BENCHMARK:INTERNAL=(1|ON|TRUE)$' "$build/CMakeCache.txt"; then
  why="they need Google Benchmark (Debian: libbenchmark-dev), which is not installed"
else
  why="they time stages in-process, not whole processes (cmake --build $build --target NAME builds one)"
fi
echo "== left out: wordoracle_bench, wordoracle_decode_bench and wordoracle_key_line_bench: $why"
step "building the release executable and the benchmarks in $build" \
  cmake --build "$build" -j2 --target wordoracle wordoracle_floor \
  wordoracle_floor_populated wordoracle_word_floor wordoracle_empty \
  wordoracle_spawn wordoracle_interleave wordoracle_decode_probe \
  wordoracle_stage_probe

runner=$build/bench/wordoracle_spawn
work=$(mktemp -d "${TMPDIR:-/tmp}/wordoracle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The executables, in the same page-cache state (above), COPIES times each:
# copy k in $work/k. The runner takes a command's copies in turn (the same
# name given for each; bench/spawn.cc). Commands outside the runner take the
# first copy.
copies=${COPIES:-3}
for k in $(seq "$copies"); do
  mkdir "$work/$k"
  for target in wordoracle bench/wordoracle_floor bench/wordoracle_floor_populated \
    bench/wordoracle_word_floor bench/wordoracle_empty bench/wordoracle_decode_probe \
    bench/wordoracle_stage_probe; do
    cp "$build/$target" "$work/$k/"
  done
done
if [[ $mode == versus ]]; then
  for k in $(seq "$copies"); do cp "$other" "$work/$k/other_wordoracle"; done
elif [[ $mode == phases && -n $other ]]; then
  cp "$other" "$work/1/other_stage_probe"
fi
for copy in "$work"/*/*; do
  sync "$copy"
  dd if="$copy" iflag=nocache count=0 status=none
  cat "$copy" >/dev/null
done
exe=$work/1/wordoracle
floor=$work/1/wordoracle_floor
populated=$work/1/wordoracle_floor_populated
word_floor=$work/1/wordoracle_word_floor
empty=$work/1/wordoracle_empty
probe=$work/1/wordoracle_decode_probe
stage_probe=$work/1/wordoracle_stage_probe

# args NAME EXECUTABLE ARG...: writes a command's argument vector, one
# argument a line, for each copy of the executable (one of the first copies
# above): $work/NAME.K.args for copy K.
args() {
  local name=$1 executable=$2 k
  shift 2
  for k in $(seq "$copies"); do
    printf '%s\n' "$work/$k/${executable#"$work/1/"}" "$@" >"$work/$name.$k.args"
  done
}

# words N: N made-up words of 1 to 10 letters, the same list on every run and
# with every awk (the arithmetic stays exact in double precision).
words() {
  awk -v n="$1" 'BEGIN {
    split("a e i o u r s t n l k m z", letter, " ")
    x = 12345
    for (i = 0; i < n; i++) {
      x = (x * 69069 + 1) % 4294967296
      len = 1 + int(x / 65536) % 10
      w = ""
      for (j = 0; j < len; j++) {
        x = (x * 69069 + 1) % 4294967296
        w = w letter[1 + int(x / 65536) % 13]
      }
      print w
    }
  }'
}

# limit_words: how many of words' list fit one command line: the kernel takes
# each argument's bytes, its NUL and an 8-byte pointer from getconf ARG_MAX,
# and the environment's from the same; 64 KiB are left spare.
limit_words() {
  local budget
  budget=$(($(getconf ARG_MAX) - $(env | wc -c) - 8 * $(env | wc -l) - 65536))
  words 300000 | awk -v budget="$budget" '
    { used += length($0) + 1 + 8; if (used <= budget) n++ }
    END { print n }'
}

# measure [RUNNER OPTION]... NAME...: one runner invocation over the named
# commands.
measure() {
  local options=() names=()
  while [[ $1 == -* ]]; do options+=("$1" "$2"); shift 2; done
  for name in "$@"; do
    for k in $(seq "$copies"); do names+=("$name" "$work/$name.$k.args"); done
  done
  "$runner" -r "$runs" "${options[@]}" "${names[@]}"
}

# The decoder a run takes: the fastest the processor offers (common/base64.h),
# as the program sees it, so that features hidden from it (GLIBC_TUNABLES)
# count. The probe refuses a decoder the processor cannot run.
if "$probe" avx512-vbmi pieces >/dev/null 2>&1; then
  decoder="AVX-512 VBMI"
elif "$probe" avx2 pieces >/dev/null 2>&1; then
  decoder=AVX2
else
  decoder=portable
fi
echo "== $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg); base64 decoder: $decoder;" \
  "commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src bench || echo ' with changes')"

args floor "$floor"
args populated "$populated"
args empty "$empty"
args banner "$exe"
args one-word "$exe" oracle
args word-floor-1 "$word_floor" oracle

one() {
  echo "== one word: $runs rounds"
  measure -b floor -e empty floor populated empty banner one-word word-floor-1
}

word_lists() {
  local limit
  limit=$(limit_words)
  for n in 1000 10000 100000 "$limit"; do
    mapfile -t list < <(words "$n")
    args "word-floor-$n" "$word_floor" "${list[@]}"
    args "$n-words" "$exe" "${list[@]}"
    echo "== $n words$([[ $n == "$limit" ]] && echo ' (the argument limit)'): $runs rounds"
    measure -b "word-floor-$n" "word-floor-$n" "$n-words"
  done
}

# perf_means NAME FILE: NAME, then the mean elapsed time and task clock in ms
# and the mean minor faults of the perf stat -r report in FILE.
perf_means() {
  awk -v name="$1" '
    $2 == "msec" && $3 == "task-clock" { cpu = $1 }
    $2 == "minor-faults" { faults = $1 }
    /seconds time elapsed/ { wall = $1 * 1e3 }
    END { printf "%s %.3f %.3f %d\n", name, wall, cpu, faults }' "$2"
}

# The one-word commands under two public tools, each of which adds its own
# constant: hyperfine -N starts each run itself, perf stat -r forks its own
# large process for each run and counts from the command's start.
crosscheck() {
  local count=${1:-100} name
  echo "== hyperfine -N -w 10 -r $count (wall: median; processor: mean user + system)"
  hyperfine -N -w 10 -r "$count" --style none --export-csv "$work/hyperfine.csv" \
    -n floor "$floor" -n populated "$populated" -n empty "$empty" \
    -n banner "$exe" -n one-word "$exe oracle" >/dev/null
  awk -F, 'NR > 1 {
      name[NR] = $1; wall[NR] = $4 * 1e3; cpu[NR] = ($5 + $6) * 1e3
      if ($1 == "floor") { fw = wall[NR]; fc = cpu[NR] }
      if ($1 == "empty") { ew = wall[NR]; ec = cpu[NR] }
    }
    END {
      print "| command | wall ms | × floor | cpu ms | × floor | above start, wall | above start, cpu |"
      print "|---|---|---|---|---|---|---|"
      for (i = 2; i <= NR; i++)
        printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", name[i], wall[i],
          wall[i] / fw, cpu[i], cpu[i] / fc, (wall[i] - ew) / (fw - ew), (cpu[i] - ec) / (fc - ec)
    }' "$work/hyperfine.csv"
  echo "== perf stat -r $count (means: elapsed, task clock, minor faults)"
  for name in floor populated empty banner one-word; do
    mapfile -t cmd <"$work/$name.1.args"
    perf stat -r "$count" -e task-clock,minor-faults -o "$work/perf.$name" \
      "${cmd[@]}" >/dev/null
    perf_means "$name" "$work/perf.$name"
  done | awk '
    { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; faults[NR] = $4
      if ($1 == "floor") { fw = $2; fc = $3 }
      if ($1 == "empty") { ew = $2; ec = $3 } }
    END {
      print "| command | wall ms | × floor | cpu ms | × floor | above start, wall | above start, cpu | minflt |"
      print "|---|---|---|---|---|---|---|---|"
      for (i = 1; i <= NR; i++)
        printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %d |\n", name[i], wall[i],
          wall[i] / fw, cpu[i], cpu[i] / fc, (wall[i] - ew) / (fw - ew), (cpu[i] - ec) / (fc - ec), faults[i]
    }'
}

# The harness against itself: the empty program and the floor must measure
# the same whether the runner also starts a command with one word or one with
# 100,000 words (both the empty program: so that the neighbour's own work
# stays small, and what differs is the list the runner reads, holds while it
# starts that command and lets go), and close to what the public tools give
# them. The two runner invocations alternate three times, and the medians of
# their empty rows are compared: the processor times within 15 % and the
# minor faults equal (wall times are shown; on a machine shared with other
# work they move with its load). The former fork-and-exec runner, given the
# same commands, shows what a runner that holds the long list adds to every
# child.
selftest() {
  local repeat
  mapfile -t list < <(words 100000)
  args empty-100000 "$empty" "${list[@]}"
  args empty-1 "$empty" oracle
  for repeat in 1 2 3; do
    echo "== beside the empty program with one word: $runs rounds"
    measure -b floor -e empty empty floor empty-1 | tee -a "$work/small"
    echo "== beside the empty program with 100,000 words: $runs rounds"
    measure -b floor -e empty empty floor empty-100000 | tee -a "$work/large"
  done
  awk -F'|' '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    FNR == 1 { file++ }
    $2 ~ /^ empty / {
      k = ++count[file]
      if (file == 1) { w1[k] = $4; c1[k] = $7; f1[k] = $11; p1[k] = $12 }
      else { w2[k] = $4; c2[k] = $7; f2[k] = $11; p2[k] = $12 }
    }
    END {
      n = count[1]
      ws = median(w1, n); wl = median(w2, n); cs = median(c1, n); cl = median(c2, n)
      fs = median(f1, n); fl = median(f2, n)
      printf "empty, median of %d runner invocations each: beside one word %.3f ms wall, %.3f ms cpu, %d faults, peak KiB%s;", n, ws, cs, fs, p1[1]
      printf " beside 100,000 words %.3f ms wall, %.3f ms cpu, %d faults, peak KiB%s\n", wl, cl, fl, p2[1]
      ok = cl / cs > 0.85 && cl / cs < 1.15 && fs == fl
      printf "selftest: %s (cpu ratio %.3f, wall ratio %.3f)\n", ok ? "the figures agree" : "the figures DISAGREE", cl / cs, wl / ws
      exit !ok
    }' "$work/small" "$work/large" || status=1
  echo "== the same under hyperfine -N -w 10 -r 100 and perf stat -r 100"
  hyperfine -N -w 10 -r 100 --style none --export-csv "$work/empty.csv" "$empty" >/dev/null
  awk -F, 'NR == 2 { printf "hyperfine: empty wall median %.3f ms, user + system mean %.3f ms\n", $4 * 1e3, ($5 + $6) * 1e3 }' "$work/empty.csv"
  perf stat -r 100 -e task-clock,minor-faults -o "$work/perf.empty" "$empty" >/dev/null
  perf_means empty "$work/perf.empty" | awk '{ printf "perf stat: empty elapsed mean %.3f ms, task clock %.3f ms, %d minor faults\n", $2, $3, $4 }'
  echo "== the former runner (fork and exec from a process holding every list): $runs rounds"
  "$build/bench/wordoracle_interleave" "$runs" empty "$work/empty.1.args" \
    floor "$work/floor.1.args" empty-100000 "$work/empty-100000.1.args"
  return "${status:-0}"
}

instructions() {
  echo "== instructions of one run (valgrind --tool=callgrind, AVX2 decoder: a diagnostic, not a figure of speed)"
  for name in floor banner one-word; do
    mapfile -t cmd <"$work/$name.1.args"
    count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" \
      2>&1 >/dev/null | sed -n 's/.*Collected : //p')
    printf '%s %s; ' "$name" "$count"
  done
  echo
}

# This build against another build's executable: one word, then 100,000
# words, each size in a runner of its own.
versus() {
  args other-one-word "$work/1/other_wordoracle" oracle
  echo "== one word, against $other: $runs rounds"
  measure -b other-one-word floor other-one-word one-word
  mapfile -t list < <(words 100000)
  args other-100000-words "$work/1/other_wordoracle" "${list[@]}"
  args 100000-words "$exe" "${list[@]}"
  echo "== 100,000 words, against $other: $runs rounds"
  measure -b other-100000-words other-100000-words 100000-words
}

case $mode in
  all) one; word_lists; instructions ;;
  versus) versus ;;
  one) one ;;
  words) word_lists ;;
  crosscheck) crosscheck "${1:-100}" ;;
  selftest) selftest ;;
  decode)
    names=(floor)
    for decoder in best portable byte-wise; do
      for destination in vector pieces; do
        args "decode-$decoder-$destination" "$probe" "$decoder" "$destination"
        names+=("decode-$decoder-$destination")
      done
    done
    echo "== one resource decoding per process: $runs rounds"
    measure -b floor "${names[@]}"
    ;;
  stages)
    names=(floor empty)
    for stage in decode reader search cipher full; do
      args "stage-$stage" "$stage_probe" "$stage"
      names+=("stage-$stage")
    done
    names+=(one-word)
    echo "== the run's stages, each with those before it: $runs rounds"
    measure -b floor -e empty "${names[@]}"
    echo "== the same, warm in-process (fastest of 200)"
    "$stage_probe" warm
    ;;
  phases)
    # Each run a fresh process that times its own phases: the figures leave
    # out the start and the exit, which the stages above include, and so
    # show small differences that whole-process times, which vary by a few
    # per cent from one copy of the same executable to another, hide.
    probes=("$stage_probe")
    if [[ -n $other ]]; then
      probes+=("$work/1/other_stage_probe")
    fi
    count=${1:-201}
    echo "== the phases of a one-word run, inside $count fresh processes (median µs)"
    for ((i = 0; i <= count; i++)); do
      for probe in "${probes[@]}"; do
        printf '%s ' "$(basename "$probe")"
        "$probe" phases
      done
    done | awk '
      function median(list,   n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++)
          for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      NR <= 2 { next }  # the first round reads the executables back
      {
        if (!($1 in seen)) { seen[$1] = 1; probes[++np] = $1 }
        total = 0
        for (i = 2; i < NF; i += 2) {
          if (np == 1 && !($i in named)) { named[$i] = 1; phase[++nphase] = $i }
          value[$1, $i] = value[$1, $i] " " $(i + 1); total += $(i + 1)
        }
        value[$1, "total"] = value[$1, "total"] " " total
      }
      END {
        phase[++nphase] = "total"
        header = "| build |"; rule = "|---|"
        for (k = 1; k <= nphase; k++) { header = header " " phase[k] " |"; rule = rule "---|" }
        print header; print rule
        for (p = 1; p <= np; p++) {
          row = "| " probes[p] " |"
          for (k = 1; k <= nphase; k++) row = row sprintf(" %.1f |", median(value[probes[p], phase[k]]))
          print row
        }
      }'
    ;;
esac
