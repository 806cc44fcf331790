# Sourced by scripts/demo and scripts/test: one console line per phase, the tools' own output in a
# log file that is named (with its last lines) when a step fails.
#   phases_start <script name> <log file>; phase "building"; quietly cmake --build …

phases_start() {
  phases_name=$1
  phases_log=$2
  mkdir -p "$(dirname "$phases_log")"
  : >"$phases_log"
  echo "$phases_name: tool output goes to $phases_log"
}

phase() {
  echo "$phases_name: $*"
  printf '\n==> %s\n' "$*" >>"$phases_log"
}

# Starts the failed step's part of the log here: a failure shows only what was written since.
phases_mark() {
  phases_from=$(($(wc -l <"$phases_log") + 1))
}

# Names the log and shows its tail (from the last mark) on standard error, then exits with the
# given status.
phases_fail() {
  local status=$1
  {
    echo "$phases_name: failed (exit status $status); the whole output is in $phases_log. Its last lines:"
    tail -n "+${phases_from:-1}" "$phases_log" | tail -n "${QV_LOG_TAIL_LINES:-40}" | sed 's/^/  | /'
  } >&2
  exit "$status"
}

# Runs a command with its output appended to the log; a failure ends the script with its status.
quietly() {
  local status=0
  "$@" >>"$phases_log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || phases_fail "$status"
}
