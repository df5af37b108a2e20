#!/bin/sh
# Checks the hardening of the static executable given as $1 in its ELF
# headers: a position-independent executable (type DYN) that asks for no
# program interpreter and no shared library, so that it relocates itself at
# a random address; full RELRO (a GNU_RELRO segment and every relocation
# resolved at start-up); a GNU_STACK header without execute permission; no
# segment both writable and executable; no relocation of the code itself.
set -eu
exe=$1
export LC_ALL=C

header=$(readelf -hW "$exe")
segments=$(readelf -lW "$exe")
dynamic=$(readelf -dW "$exe")

failed=0
# fail MESSAGE: records one missing property.
fail() {
  echo "$exe: $1"
  failed=1
}

echo "$header" | grep -Eq '^ *Type: +DYN ' ||
  fail "not position-independent: $(echo "$header" | grep '^ *Type:')"
echo "$segments" | grep -Eq '^ *INTERP ' && fail "asks for a program interpreter"
echo "$dynamic" | grep -Eq '\(NEEDED\)' && fail "needs shared libraries"
echo "$segments" | grep -Eq '^ *GNU_RELRO ' || fail "no GNU_RELRO segment"
echo "$dynamic" | grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' ||
  fail "relocations are not all resolved at start-up (no BIND_NOW)"
echo "$dynamic" | grep -Eq '\(TEXTREL\)|\(FLAGS\) +.*TEXTREL' &&
  fail "relocates its own code (TEXTREL)"

# Program headers: type, offset, addresses, sizes, then the flags (R, W, E)
# and the alignment.
stack=$(echo "$segments" | awk '$1 == "GNU_STACK"')
if [ -z "$stack" ]; then
  fail "no GNU_STACK header: the stack would be executable"
elif echo "$stack" | grep -Eq ' R?W?E '; then
  fail "executable stack: $stack"
fi
writable_code=$(echo "$segments" | awk '$1 == "LOAD" && /RWE/')
[ -z "$writable_code" ] || fail "a segment is writable and executable: $writable_code"
exit $failed
