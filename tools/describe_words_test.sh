#!/bin/sh
# Checks wordoracle_describe (given as $1) on a few NUL-ended words: capitals,
# an empty word, a digit and a mark, and a last word without its NUL made of a
# byte that is not UTF-8 (kept as U+DCFF, special bucket 2).
set -eu
actual=$(printf 'ABC\0\0x1!\0\377' | "$1" | od -An -c | tr -s ' \n' ' ')
expected=$(printf '0 57 114\n\n23 107 165\n51\n' | od -An -c | tr -s ' \n' ' ')
if [ "$actual" != "$expected" ]; then
  echo "expected:$expected"
  echo "actual:  $actual"
  exit 1
fi
