#!/usr/bin/env bash
# Whole-process figures of the release executable against the floor.
#
#   bench/run.sh [RUNS]          the program on one word, 1,000 words and
#                                100,000 words, and its banner, against the floor
#   bench/run.sh decode [RUNS]   one resource decoding per process, for each
#                                decoder and destination, against the floor
#
# Builds the release executable and the benchmarks in build/perf, then:
# - runs the commands interleaved, RUNS rounds (default 41), and prints each
#   one's median wall time, its ratio to the floor's, its peak memory and its
#   page faults (bench/interleave.cc);
# - counts each command's instructions for one run under callgrind, which
#   gives the same count on a busy machine as on an idle one (the runs with
#   100,000 and 1,000 words are left out: they take minutes under callgrind).
# The floor (bench/floor.cc) is a static process that embeds the model
# resource file as the program does, sums every byte of it 16 at a time and
# prints the sum.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=program
if [[ ${1:-} == decode ]]; then
  mode=decode
  shift
fi
runs=${1:-41}
build=build/perf

# The release executable is static (libcrypto included), and so are the floor
# and the probe.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWORDORACLE_TESTS=OFF \
  -DWORDORACLE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target wordoracle wordoracle_floor \
  wordoracle_interleave wordoracle_decode_probe >/dev/null

exe=$build/wordoracle
floor=$build/bench/wordoracle_floor
probe=$build/bench/wordoracle_decode_probe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# add NAME ARG...: records a command for the interleaved runs, one argument a
# line.
commands=()
add() {
  local name=$1
  shift
  printf '%s\n' "$@" >"$work/$name.args"
  commands+=("$name" "$work/$name.args")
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

add floor "$floor"
callgrind=(floor)
if [[ $mode == decode ]]; then
  for decoder in best portable byte-wise; do
    for destination in vector pieces; do
      add "decode-$decoder-$destination" "$probe" "$decoder" "$destination"
      callgrind+=("decode-$decoder-$destination")
    done
  done
else
  add banner "$exe"
  callgrind+=(banner)
  if "$exe" oracle >/dev/null 2>&1; then
    add one-word "$exe" oracle
    mapfile -t thousand < <(words 1000)
    add 1000-words "$exe" "${thousand[@]}"
    mapfile -t many < <(words 100000)
    add 100000-words "$exe" "${many[@]}"
    callgrind+=(one-word)
  else
    echo "(this build does not classify yet: only its banner is measured)"
  fi
fi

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
echo "== $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "base64 decoder: $decoder (callgrind runs AVX2: valgrind has no AVX-512);" \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
echo "== wall time, $runs interleaved rounds"
"$build/bench/wordoracle_interleave" "$runs" "${commands[@]}"

echo "== instructions of one run (valgrind --tool=callgrind)"
for name in "${callgrind[@]}"; do
  mapfile -t cmd <"$work/$name.args"
  count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p')
  printf '%-22s %12s\n' "$name" "$count"
done
