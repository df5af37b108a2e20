#!/usr/bin/env bash
# Installs those of the Debian packages named as arguments that are missing,
# with apt-get's own progress on standard output (the scripts that call it
# show that only when it fails: tools/steps.sh). No question is asked, and
# no package's configuration waits for a terminal.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
