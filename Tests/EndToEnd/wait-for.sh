# Sourced by the scripts that drive the real program; each defines fail MESSAGE, which reports
# and exits. wait_for_interval: seconds between tries (0.1 unless set).

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...: until COMMAND succeeds, or fail
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && fail "timed out waiting for $what"
    sleep "${wait_for_interval:-0.1}"
  done
}
