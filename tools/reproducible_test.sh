#!/usr/bin/env bash
# Checks that a release build is reproducible: builds the committed HEAD
# twice, from two copies at different paths, in build directories of
# different names, one after the other, the second with another time zone,
# locale and umask; then checks that the executables, their stripped installed
# copies and the Debian packages are the same bytes, and that no path of
# either copy (nor the machine's name, when it is long enough to be told from
# chance bytes) is inside an executable. Prints the SHA-256 of each.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
step "installing missing Debian packages" \
  bash tools/install_packages.sh g++ cmake make libssl-dev git

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=$(git rev-parse HEAD)

# build SOURCE BUILD: exports the commit into SOURCE and builds its
# executable and package in SOURCE/BUILD.
build() {
  mkdir -p "$1"
  git archive "$commit" | tar -x -C "$1"
  cmake -S "$1" -B "$1/$2" -DCMAKE_BUILD_TYPE=Release -DWORDORACLE_TESTS=OFF
  cmake --build "$1/$2" -j"$(nproc)" --target deb
}

first=$work/first/wordoracle
second=$work/second-copy/elsewhere/src
step "building $commit in $first" build "$first" build/release
# build_elsewhere SOURCE BUILD: build, with another time zone, locale and
# umask (a step runs in a shell of its own, so they stay there).
build_elsewhere() {
  umask 077
  TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build "$@"
}
step "building it again in $second" build_elsewhere "$second" out

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$first/build/release/CMakeCache.txt")
deb=wordoracle_${version}_$(dpkg --print-architecture).deb
failed=0
for pair in "build/release/wordoracle out/wordoracle" \
  "build/release/deb-root/usr/bin/wordoracle out/deb-root/usr/bin/wordoracle" \
  "build/release/$deb out/$deb"; do
  read -r a b <<<"$pair"
  (cd "$first" && sha256sum "$a")
  (cd "$second" && sha256sum "$b")
  cmp "$first/$a" "$second/$b" || failed=1
done

host=$(cat /proc/sys/kernel/hostname)
for exe in "$first/build/release/wordoracle" "$second/out/wordoracle"; do
  for text in "$first" "$second" "$work"; do
    if grep -qaF "$text" "$exe"; then
      echo "$exe holds the path $text"
      failed=1
    fi
  done
  if ((${#host} >= 8)) && grep -qaF "$host" "$exe"; then
    echo "$exe holds the machine's name $host"
    failed=1
  fi
done
if ((failed)); then
  echo "the two builds differ"
else
  echo "the two builds are the same bytes"
fi
exit $failed
