# Sourced by the scripts a newcomer runs first (tools/setup.sh,
# tools/test.sh): each step is one line on the terminal, and what its tools
# print is kept out of sight unless the step fails.

# step DESCRIPTION COMMAND...: prints "== DESCRIPTION ... ", runs COMMAND with
# its output in a log and ends the line with the step's time. If COMMAND
# fails, the log follows, and step fails with COMMAND's status.
step() {
  local what=$1 log status=0 start=$SECONDS
  shift
  log=$(mktemp)
  printf '== %s ... ' "$what"
  "$@" >"$log" 2>&1 || status=$?
  if ((status == 0)); then
    printf 'done (%d s)\n' $((SECONDS - start))
  else
    printf 'FAILED (status %d); its output:\n' "$status"
    cat "$log"
  fi
  rm -f "$log"
  return "$status"
}
