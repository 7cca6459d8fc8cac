# Sourced by the scripts that drive the real program (the end-to-end tests and scripts/bench).
# Each defines fail MESSAGE, which reports and exits.

log=/tmp/harlune.log # the program's log
# From a mark on, new_log reads only the lines appended after it, without their time stamps.
mark_log() { offset=$(stat -c %s "$log" 2>/dev/null || echo 0); }
new_log() { tail -c +$((offset + 1)) "$log" 2>/dev/null | cut -d' ' -f2-; }
logged_prefix() { new_log | grep -q -- "^$1"; }

# Harlune's main window: the visible window titled exactly "Harlune".
main_window() { xdotool search --onlyvisible --name '^Harlune$' | head -n1 | grep .; }

# The window the window manager calls active, and whether it is the one given.
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# *\(0x[0-9a-f]*\).*/\1/p'; }
is_active() { [ -n "$1" ] && [ $(($(active_window))) -eq $(($1)) ]; }

# wait_for_interval: seconds between tries (0.1 unless set).
wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...: until COMMAND succeeds, or fail
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && fail "timed out waiting for $what"
    sleep "${wait_for_interval:-0.1}"
  done
}

clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# start_text_field PROGRAM: the test's text field, which writes what it holds to
# $work/field.txt, with "former clipboard" on the clipboard. Sets field_window; both
# processes join pids.
start_text_field() {
  "$1" --output "$work/field.txt" >"$work/textfield.out" 2>&1 &
  pids+=($!)
  wait_for 15 "the text field to take the focus" grep -qx ready "$work/textfield.out"
  field_window=$(xdotool search --onlyvisible --name '^harlune-test-textfield$' | head -n1 || true)
  [ -n "$field_window" ] || fail "text field window not found"
  printf 'former clipboard' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  pids+=($!)
  wait_for 5 "the clipboard to hold the former text" clipboard_is "former clipboard"
}
