#!/usr/bin/env bash
# Checks that every hand-written C and C++ source is laid out as
# .clang-format says; generated files (their first line says "Generated") are
# left as their generator writes them. Prints each file that differs and
# fails if any does; exits 77 (a skip to CTest) where clang-format is missing.
# Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (Debian package clang-format)"
  exit 77
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files '*.cc' '*.h' '*.c'; }
else
  list() { find src tests tools bench fuzz -name '*.cc' -o -name '*.h' -o -name '*.c'; }
fi
status=0
while IFS= read -r file; do
  head -n 1 "$file" | grep -q '^// Generated' && continue
  if ! clang-format --dry-run -Werror "$file" 2>/dev/null; then
    echo "not laid out as .clang-format says: $file"
    status=1
  fi
done < <(list)
exit $status
