#!/usr/bin/env bash
# The real program across a restart of the sound server, inside scripts/test-session (DISPLAY
# and a window manager come from there). The sound server is one of this script's own, with
# the test session's arguments on a socket of its own, so that killing it disturbs nobody
# else. Harlune dictates into another X client; the server is killed while the key is still
# held (that dictation is still pasted); a dictation while no server runs fails at once with a
# line saying why and leaves Harlune idle, no indicator showing; after the server is started
# again the next dictation records and pastes. Every process started here is stopped by its
# PID.
#
# Usage: sound-server-e2e.sh HARLUNE MAKE_TEST_MODEL MIC_FEED TEXTFIELD
set -euo pipefail

harlune=$1 make_model=$2 mic_feed=$3 textfield=$4
right_alt=108

: "${DISPLAY:?run inside scripts/test-session}"

work=$(mktemp -d /tmp/harlune-sound-server.XXXXXX)
pids=()
server=
feed=
cleanup() {
  local pid
  xdotool keyup $right_alt 2>/dev/null || true
  for pid in "${pids[@]}" $server $feed; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $server $feed; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- harlune log since launch:" >&2
  offset=${launched_at:-$offset} new_log >&2 || true
  echo "--- harlune output:" >&2
  cat "$work/harlune.out" >&2 || true
  echo "--- sound server output:" >&2
  grep -v '^W:' "$work/pulse.log" >&2 || true
  exit 1
}
step() { echo "== $*"; }

. "$(dirname "$0")/real-program.sh"
mark_log

# The sound server, as scripts/test-session starts it, with its microphone fed from the queue.
# Its socket comes last, so that a server that answers has made the microphone's FIFO.
mkdir -p "$work/runtime" "$work/pulse-home" "$work/mic-queue"
chmod 700 "$work/runtime"
fifo="$work/fakemic.fifo"
export PULSE_SERVER="unix:$work/runtime/pulse.sock"
start_server() {
  rm -f "$fifo" # the server makes it, and a killed one leaves it behind
  # Off the session bus, where the test session's server holds the name a server takes.
  XDG_RUNTIME_DIR="$work/runtime" HOME="$work/pulse-home" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    env -u DISPLAY pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    -L "module-pipe-source source_name=fakemic file=$fifo format=s16le rate=48000 channels=2" \
    -L "module-null-sink sink_name=nullsink" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/pulse.sock" \
    >>"$work/pulse.log" 2>&1 &
  server=$!
  wait_for 15 "the sound server" pactl info
  pactl set-default-source fakemic
  pactl set-default-sink nullsink
  # The feed ends with the server that read it.
  "$mic_feed" "$fifo" "$work/mic-queue" &
  feed=$!
}
kill_server() {
  kill -9 "$server"
  wait "$server" 2>/dev/null || true
  wait "$feed" 2>/dev/null || true
  server= feed=
}

indicator_hidden() { ! xwininfo -name 'Harlune indicator' 2>/dev/null | grep -q 'Map State: IsViewable'; }
field() { cat "$work/field.txt" 2>/dev/null; }
field_grew() { # field_grew TEXT: the field holds TEXT and more after it
  local now
  now=$(field)
  [ -n "$now" ] && [ "$now" != "$1" ] && [ "${now:0:${#1}}" = "$1" ]
}
# The log is shared with any other Harlune running: only the line this test looks for counts.
said_unreachable() { new_log | grep -q '^failed to start recording: .*The sound server cannot be reached'; }
play() { # play NAME: the phrase into the microphone, back once it has been played
  cp "$work/phrase.raw" "$work/phrase.tmp"
  mv "$work/phrase.tmp" "$work/mic-queue/$1.raw"
  wait_for 30 "the phrase to play into a recording" sh -c "! test -e '$work/mic-queue/$1.raw'"
  sleep 0.6 # the sound server passes it on a little later
}

# A fresh home with the guide done; the test model as the speech model.
home="$work/home"
mkdir -p "$home/.config/harlune"
printf '{\n  "hasCompletedOnboarding": true\n}\n' >"$home/.config/harlune/config.json"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
model="$XDG_DATA_HOME/harlune/speech/ggml-base.bin"
"$make_model" "$model" || fail "could not make the test model"
export HARLUNE_TEST_SPEECH_MODEL="$(stat -c %s "$model") $(sha1sum "$model" | cut -d' ' -f1)"
espeak-ng -w "$work/phrase.wav" "hello world, this is a dictation test" || fail "espeak-ng failed"
sox "$work/phrase.wav" -r 48000 -c 2 -b 16 -e signed-integer -t raw "$work/phrase.raw" || fail "sox failed"

step "sound server, text field, launch"
mark_log
start_server
start_text_field "$textfield"
mark_log
launched_at=$offset
"$harlune" >"$work/harlune.out" 2>&1 &
harlune_pid=$!
pids+=($harlune_pid)
wait_for 60 "prewarm done, model ready" logged_prefix "prewarm done, model ready"
# Every launch opens the main window: the field takes the focus from it, as a user would.
wait_for 15 "Harlune's main window" main_window
wait_for 10 "the main window to be active" is_active "$(main_window)"
xdotool windowactivate --sync "$field_window" >/dev/null 2>&1 || true
wait_for 5 "the text field to be active" is_active "$field_window"

step "the server is killed while the key is held; that dictation is pasted"
mark_log
xdotool keydown $right_alt
wait_for 5 "recording started" logged_prefix "recording started"
play first
kill_server
xdotool keyup $right_alt
wait_for 120 "the first text in the field" field_grew ""
first=$(field)
wait_for 10 "the former clipboard" clipboard_is "former clipboard"

step "while no server runs, a dictation fails at once and says why"
mark_log
xdotool keydown $right_alt
wait_for 10 "a line saying the sound server cannot be reached" said_unreachable
indicator_hidden || fail "the recording indicator shows without a recording"
xdotool keyup $right_alt
kill -0 $harlune_pid || fail "harlune exited"

step "after the server is back, the next dictation records and pastes"
start_server
mark_log
xdotool keydown $right_alt
wait_for 10 "recording started" logged_prefix "recording started"
play second
xdotool keyup $right_alt
wait_for 120 "the second text in the field" field_grew "$first"
wait_for 10 "the former clipboard" clipboard_is "former clipboard"
kill -0 $harlune_pid || fail "harlune exited"
echo "PASS"
