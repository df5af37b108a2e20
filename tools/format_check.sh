#!/usr/bin/env bash
# Checks that every hand-written C++ source the repository tracks is laid out
# as .clang-format says; generated files (their first line says "Generated")
# are left as their generator writes them. Prints each file that differs and
# fails if any does. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r file; do
  head -n 1 "$file" | grep -q '^// Generated' && continue
  if ! clang-format --dry-run -Werror "$file" 2>/dev/null; then
    echo "not formatted as .clang-format says: $file"
    status=1
  fi
done < <(git ls-files '*.cc' '*.h' '*.c')
exit $status
