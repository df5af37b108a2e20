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
# A patch whose name ends in "-asan.patch" is tried under the sanitizer
# build instead (AddressSanitizer with UndefinedBehaviorSanitizer, configured
# as tools/test.sh configures build/asan): its fault, such as a read past a
# buffer, may change no output, and only the sanitizers' finding ends the
# suite. That build is made, and its suite run unchanged, only when such a
# patch is among those tried.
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
# Any finding ends the test that made it, as under tools/test.sh.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# configure KIND: configures the build of KIND (release or asan) in
# $scratch/KIND.
configure() {
  if [[ $1 == release ]]; then
    cmake -S . -B "$scratch/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    cmake -S . -B "$scratch/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORDORACLE_SANITIZE=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
  fi
}
build() { cmake --build "$scratch/$1" -j"$jobs" >"$scratch/build.log" 2>&1; }
suite() { ctest --test-dir "$scratch/$1" -j"$jobs" "${filter[@]}" >"$scratch/test.log" 2>&1; }

# kind_of PATCH: the build a patch is tried under.
kind_of() { [[ $1 == *-asan.patch ]] && echo asan || echo release; }

# The kinds of build the patches need, each configured, built and its suite
# run without any fault planted.
kinds=()
for patch in "${patches[@]}"; do
  kind=$(kind_of "$patch")
  [[ " ${kinds[*]} " == *" $kind "* ]] || kinds+=("$kind")
done
for kind in "${kinds[@]}"; do
  echo "== the $kind suite without faults"
  if ! configure "$kind" || ! build "$kind" || ! suite "$kind"; then
    tail -n 30 "$scratch/build.log" "$scratch/test.log" >&2
    echo "mutate.sh: the $kind suite fails without any fault planted" >&2
    exit 1
  fi
done

caught=0
missed=0
unusable=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  kind=$(kind_of "$patch")
  if ! git apply "$patch" 2>/dev/null; then
    printf '%-16s %s\n' "does not apply" "$name"
    unusable=$((unusable + 1))
    continue
  fi
  if ! build "$kind"; then
    printf '%-16s %s\n' "does not build" "$name"
    unusable=$((unusable + 1))
  elif suite "$kind"; then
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
