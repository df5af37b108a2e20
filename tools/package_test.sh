#!/usr/bin/env bash
# Builds the Debian package from the release build (build/release), checks it
# with lintian (an error fails the check), installs it with apt-get, runs
# wordoracle from the PATH and renders its manual page, then removes the
# package again, whatever happened in between.
# REQUIRES: root, on a Debian machine; the package must not be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
step "setting up build/release" bash tools/setup.sh
step "installing lintian" bash tools/install_packages.sh lintian

if dpkg-query -W -f='${Status}' wordoracle 2>/dev/null | grep -q "ok installed"; then
  echo "the wordoracle package is installed already: remove it first"
  exit 1
fi
step "building the package" cmake --build build/release --target deb
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=build/release/wordoracle_${version}_$(dpkg --print-architecture).deb

# What lintian finds is shown whatever its verdict, less its note that it
# runs as root.
lint=$(mktemp)
lint_status=0
step "checking $deb with lintian" \
  sh -c 'lintian --fail-on error "$0" >"$1" 2>&1' "$deb" "$lint" || lint_status=$?
grep -v 'running with root privileges' "$lint" || true
rm -f "$lint"
if ((lint_status)); then
  echo "lintian finds errors in the package"
  exit 1
fi

trap 'apt-get remove -y -qq wordoracle >/dev/null' EXIT
echo "== installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null 2>&1
failed=0
installed=$(command -v wordoracle || true)
if [[ $installed != /usr/bin/wordoracle ]]; then
  echo "wordoracle on the PATH is '$installed', not /usr/bin/wordoracle"
  exit 1
fi
# The installed copy is stripped; it must still print what the build prints.
if ! cmp <(cd / && env -i PATH=/usr/bin:/bin wordoracle hello) <(build/release/wordoracle hello); then
  echo "the installed wordoracle answers otherwise than the build"
  failed=1
fi
page=$(man -w wordoracle)
if [[ $page != /usr/share/man/man1/wordoracle.1.gz ]]; then
  echo "man finds '$page', not the installed page"
  failed=1
fi
if ! MANWIDTH=80 man --warnings -P cat wordoracle 2>&1 | grep -q "wordoracle $version"; then
  echo "man wordoracle does not render the page of version $version"
  failed=1
fi
for doc in copyright changelog.gz resource-format.md.gz; do
  [[ -f /usr/share/doc/wordoracle/$doc ]] || { echo "no /usr/share/doc/wordoracle/$doc"; failed=1; }
done

apt-get remove -y -qq wordoracle >/dev/null
trap - EXIT
if command -v wordoracle >/dev/null; then
  echo "wordoracle is still on the PATH after the package was removed"
  failed=1
fi
((failed == 0)) && echo "the package installs, runs, shows its manual page and goes again"
exit $failed
