# Sourced by the scripts a newcomer runs first (tools/setup.sh,
# tools/test.sh, .ci/run and the checks it runs): each step is one line on the
# terminal, and what its tools print is kept out of sight unless the step
# fails. A step that runs longer than a while says how far it has come, so
# that the terminal is never silent for long.

# Seconds between two progress lines of a step that is still running.
: "${STEP_PROGRESS_SECONDS:=20}"

# progress_of LOG: how far the step whose output is in LOG has come, from the
# last progress mark its tool printed: the build's "[ 45%]", CTest's
# "12/160 Test", or else the last line (cut short).
progress_of() {
  local mark
  mark=$(grep -Eo '^\[ *[0-9]+%\]|^ *[0-9]+/[0-9]+ Test' "$1" 2>/dev/null | tail -n 1) || true
  if [[ $mark =~ ([0-9]+)%\] ]]; then
    echo "${BASH_REMATCH[1]}% built"
  elif [[ $mark =~ ([0-9]+)/([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} tests run"
  else
    mark=$(grep -v '^[[:space:]]*$' "$1" 2>/dev/null | tail -n 1 | cut -c1-60) || true
    echo "${mark:-working}"
  fi
}

# step DESCRIPTION COMMAND...: prints "== DESCRIPTION ... ", runs COMMAND with
# its output in a log and ends the line with the step's time. While COMMAND
# runs, a line every STEP_PROGRESS_SECONDS says how far it has come. If
# COMMAND fails, the log follows, and step fails with COMMAND's status.
step() {
  local what=$1 log status=0 start=$SECONDS pid next broken=0
  shift
  log=$(mktemp)
  printf '== %s ... ' "$what"
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  next=$((start + STEP_PROGRESS_SECONDS))
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    if ((SECONDS >= next)) && kill -0 "$pid" 2>/dev/null; then
      ((broken)) || echo
      broken=1
      printf '   %s: %s (%d s)\n' "$what" "$(progress_of "$log")" $((SECONDS - start))
      next=$((SECONDS + STEP_PROGRESS_SECONDS))
    fi
  done
  wait "$pid" || status=$?
  ((broken)) && printf '== %s: ' "$what"
  if ((status == 0)); then
    printf 'done (%d s)\n' $((SECONDS - start))
  else
    printf 'FAILED (status %d); its output:\n' "$status"
    cat "$log"
  fi
  rm -f "$log"
  return "$status"
}
