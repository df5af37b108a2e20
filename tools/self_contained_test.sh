#!/bin/sh
# Checks that the executable given as $1 needs nothing from the machine it
# runs on: no shared library, no file, no environment setting. It must be
# static; it must behave the same with an empty environment, as root inside
# an empty root directory, and when OPENSSL_CONF names a configuration that
# loads a module: built with the C compiler given as $2, the module says so
# on standard error if libcrypto ever reads the configuration and loads it.
set -eu
exe=$1
cc=$2

# ldd calls a static position-independent executable "statically linked",
# any other static one "not a dynamic executable".
if ! LC_ALL=C ldd "$exe" 2>&1 | grep -Eq 'statically linked|not a dynamic executable'; then
  echo "$exe is linked dynamically:"
  ldd "$exe"
  exit 1
fi
if LC_ALL=C readelf -l "$exe" | grep -q INTERP; then
  echo "$exe asks for a program interpreter"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/canary.c" <<'C'
#include <unistd.h>
__attribute__((constructor)) static void loaded(void) {
  static const char message[] = "libcrypto loaded a module from OPENSSL_CONF\n";
  write(2, message, sizeof message - 1);
}
C
"$cc" -shared -fPIC -o "$work/canary.so" "$work/canary.c"
cat >"$work/openssl.cnf" <<CNF
openssl_conf = init
[init]
providers = providers
[providers]
canary = canary
[canary]
module = $work/canary.so
activate = 1
CNF

# run NAME COMMAND...: records the output, error output and status of one run.
run() {
  name=$1
  shift
  status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
}

# same A B: true iff runs A and B wrote the same and ended alike. Only the
# diagnostics are shown when they differ: standard output holds labels.
same() {
  for part in out err status; do
    if ! cmp -s "$work/$1.$part" "$work/$2.$part"; then
      case $part in
        out) what="standard output" ;;
        err) what="standard error" ;;
        *) what="exit status" ;;
      esac
      echo "$what differs between the $1 and the $2 run"
      if [ $part != out ]; then
        diff "$work/$1.$part" "$work/$2.$part" || true
      fi
      return 1
    fi
  done
}

can_chroot=no
chroot=$(command -v chroot || true)
if [ "$(id -u)" = 0 ] && [ -n "$chroot" ]; then
  mkdir "$work/root"
  cp "$exe" "$work/root/wordoracle"
  # chroot ends with 125 when it cannot enter the directory at all.
  status=0
  chroot "$work/root" /wordoracle --help >/dev/null 2>&1 || status=$?
  [ $status = 125 ] || can_chroot=yes
fi
if [ $can_chroot = no ]; then
  echo "not root, or chroot not allowed: the empty-root check is skipped"
fi

failed=0
i=0
for args in "" "--help" "hello oracle" "alpha beta gamma"; do
  i=$((i + 1))
  # shellcheck disable=SC2086 # the words are split on purpose
  run "plain$i" "$exe" $args
  # shellcheck disable=SC2086
  run "configured$i" env OPENSSL_CONF="$work/openssl.cnf" "$exe" $args
  same "plain$i" "configured$i" || failed=1
  # shellcheck disable=SC2086
  run "bare$i" env -i "$exe" $args
  same "plain$i" "bare$i" || failed=1
  if [ $can_chroot = yes ]; then
    # shellcheck disable=SC2086
    run "empty_root$i" env -i "$chroot" "$work/root" /wordoracle $args
    same "plain$i" "empty_root$i" || failed=1
  fi
done
exit $failed
