#!/usr/bin/env bash
# A short mutation check, run by hand: do the tests catch the faults a slip
# would plant?
#
#   tools/mutate.sh [-R REGEX] [PATCH...]
#
# Each PATCH (default: every tools/mutations/*.patch) plants one small fault,
# as a diff from the repository root. The script clones the committed HEAD
# into a scratch directory, builds the release test suite there once and runs
# it unchanged (it must pass, or no verdict would mean anything), then for
# each patch in turn: applies it, rebuilds what it touched, runs the suite and
# takes the patch back out. A fault is caught when the suite fails with it.
# -R REGEX runs only the CTest tests it matches (as ctest -R does), for a
# quicker pass over faults whose tests are known.
#
# Prints one line a patch: "caught", "MISSED", "does not apply" or "does not
# build" (a patch that breaks the build plants no fault the tests could
# catch), and at the end the counts. Exits 0 when every patch was caught, 1
# otherwise.
# It is not part of CI: it rebuilds once a patch and takes minutes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

filter=()
if [[ ${1:-} == -R ]]; then
  filter=(-R "$2")
  shift 2
fi
if (($# > 0)); then
  patches=()
  for patch in "$@"; do patches+=("$(realpath "$patch")"); done
else
  patches=("$repo"/tools/mutations/*.patch)
fi
[[ -e ${patches[0]} ]] || { echo "mutate.sh: no patches" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone -q "$repo" "$scratch/src"
cd "$scratch/src"

jobs=$(nproc)
build_dir=$scratch/build
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null

build() { cmake --build "$build_dir" -j"$jobs" >"$scratch/build.log" 2>&1; }
suite() { ctest --test-dir "$build_dir" -j"$jobs" "${filter[@]}" >"$scratch/test.log" 2>&1; }

echo "== the suite without faults"
if ! build || ! suite; then
  tail -n 30 "$scratch/build.log" "$scratch/test.log" >&2
  echo "mutate.sh: the suite fails without any fault planted" >&2
  exit 1
fi

caught=0
missed=0
unusable=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  if ! git apply "$patch" 2>/dev/null; then
    printf '%-16s %s\n' "does not apply" "$name"
    unusable=$((unusable + 1))
    continue
  fi
  if ! build; then
    printf '%-16s %s\n' "does not build" "$name"
    unusable=$((unusable + 1))
  elif suite; then
    printf '%-16s %s\n' MISSED "$name"
    missed=$((missed + 1))
  else
    printf '%-16s %s\n' caught "$name"
    caught=$((caught + 1))
  fi
  git apply -R "$patch"
done
echo "$caught caught, $missed missed, $unusable unusable"
((missed == 0 && unusable == 0))
