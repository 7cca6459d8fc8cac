#!/usr/bin/env bash
# Dictation end to end with the real program, inside scripts/test-session (DISPLAY, a tray
# host, PULSE_SERVER and the virtual microphone's FIFO come from there).
#
# Launches harlune with a fresh temporary HOME (no settings file) whose speech model is the
# generated test model, waits for the prewarm, checks that the main window opens active with
# the first-run guide and that Return walks through it, that a second start and "Open
# Harlune" in the tray menu bring the window to the front of another application, then holds
# Right Alt (keycode 108, sent exactly through XTest) while a spoken phrase plays
# into the microphone, and checks that the transcript the log reports arrived in a text field
# of another X client, that the former clipboard came back and that the indicator showed
# while recording and went away after, all while the main window stays open behind the text
# field. Then it dictates into the field stopped (busy) from before the key's release until
# well after the paste began: the field still gets the transcript, and the former clipboard
# comes back once the field has read it. Last, with a clipboard manager running, it dictates again and sends SIGTERM as soon as
# the paste begins, while the restore of the former clipboard still waits: the field
# keeps the transcript, and the manager takes over the former text as Harlune exits. Every
# process started here is stopped by its PID.
#
# Usage: dictation-e2e.sh HARLUNE MAKE_TEST_MODEL MIC_FEED TEXTFIELD CLIPBOARD_MANAGER
set -euo pipefail

harlune=$1 make_model=$2 mic_feed=$3 textfield=$4 clipboard_manager=$5
right_alt=108

: "${DISPLAY:?run inside scripts/test-session}"
: "${HARLUNE_TEST_MIC_FIFO:?run inside scripts/test-session}"

work=$(mktemp -d /tmp/harlune-e2e.XXXXXX)
pids=()
second_pid=
field_pid=
cleanup() {
  local pid
  xdotool keyup $right_alt 2>/dev/null || true
  [ -n "$field_pid" ] && kill -CONT "$field_pid" 2>/dev/null # a stopped process ignores the TERM
  [ -n "$second_pid" ] && kill "$second_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- harlune log since launch:" >&2
  new_log >&2 || true
  echo "--- harlune output:" >&2
  cat "$work/harlune.out" >&2 || true
  exit 1
}
step() { echo "== $*"; }

. "$(dirname "$0")/real-program.sh"

mark_log # only what is appended after launch is read
logged() { new_log | grep -qxF -- "$1"; }

window_state() { # Map State of the named window, or nothing when there is none
  xwininfo -name "$1" 2>/dev/null | sed -n 's/^ *Map State: *//p'
}
field_is() { [ "$(cat "$work/field.txt" 2>/dev/null)" = "$1" ]; }
not_viewable() { [ "$(map_state "$1")" != IsViewable ]; }
indicator_viewable() { [ "$(window_state 'Harlune indicator')" = IsViewable ]; }
indicator_hidden() { [ "$(window_state 'Harlune indicator')" != IsViewable ]; }
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: *//p'; }
harlune_toplevels() { xwininfo -root -children | awk '/\("harlune" "Harlune"\)/ {print $1}'; }
open_menu() { # a Harlune top-level shown since $before: the tray menu
  local w
  for w in $(harlune_toplevels); do
    grep -qxF "$w" <<<"$before" && continue
    [ "$(map_state "$w")" = IsViewable ] && { echo "$w"; return 0; }
  done
  return 1
}

# A fresh home of its own, no settings file (Speed mode, the guide not done); the test model
# as the speech model.
home="$work/home"
settings_file="$home/.config/harlune/config.json"
mkdir -p "$home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
model="$XDG_DATA_HOME/harlune/speech/ggml-base.bin"
"$make_model" "$model" || fail "could not make the test model"
# Harlune loads only a model that matches its known size and checksum: name the test model's.
export HARLUNE_TEST_SPEECH_MODEL="$(stat -c %s "$model") $(sha1sum "$model" | cut -d' ' -f1)"

step "microphone feed"
mkdir -p "$work/mic-queue"
"$mic_feed" "$HARLUNE_TEST_MIC_FIFO" "$work/mic-queue" &
pids+=($!)
espeak-ng -w "$work/phrase.wav" "hello world, this is a dictation test" || fail "espeak-ng failed"
sox "$work/phrase.wav" -r 48000 -c 2 -b 16 -e signed-integer -t raw "$work/phrase.raw" || fail "sox failed"

step "text field and former clipboard"
start_text_field "$textfield"

step "launch"
"$harlune" >"$work/harlune.out" 2>&1 &
harlune_pid=$!
pids+=($harlune_pid)
wait_for 60 "prewarm done, model ready" logged "prewarm done, model ready"
logged "launch: ax=true micStatus=3" || fail "launch line missing or wrong"
logged "hotkey monitor started shortcut=Right Option" || fail "hotkey line missing"
kill -0 $harlune_pid || fail "harlune exited"

step "the main window opens active, with the first-run guide"
main_window() { # the managed top-level window titled exactly "Harlune"
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed 's/^[^#]*#//; s/,/ /g'); do
    xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qxF '_NET_WM_NAME(UTF8_STRING) = "Harlune"' && { echo "$w"; return 0; }
  done
  return 1
}
focus_field() { # raise the text field over the main window, then click into it as a user would
  xdotool windowactivate --sync "$field_window" >/dev/null 2>&1 || true
  xdotool mousemove --window "$field_window" 30 20 click 1
  wait_for 5 "the text field to be active" is_active "$field_window"
}
wait_for 15 "the main window" main_window
window=$(main_window)
wait_for 10 "the main window to be viewable" sh -c "xwininfo -id $window | grep -q 'Map State: IsViewable'"
wait_for 10 "the main window to be active" is_active "$window"
size=$(xwininfo -id "$window" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}')
[ "$size" = 960x680 ] || fail "main window is $size, not 960x680"
# Harlune's own icon at every size it draws, and the window class its launcher entry names.
icons=$(xprop -len 1000000 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ') || true
[ "$icons" = "Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ] ||
  fail "the main window's icons are: ${icons:-none}"
[ "$(xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "harlune", "Harlune"' ] || fail "wrong window class"
! grep -q '"hasCompletedOnboarding" *: *true' "$settings_file" 2>/dev/null || fail "guide marked done before it ran"
# Return presses the guide's forward button on each of its five steps; the last one ends it.
for n in 1 2 3 4 5; do
  is_active "$window" || fail "the main window lost the focus in the guide"
  xdotool key Return
  sleep 0.3
done
wait_for 10 "the finished guide in the settings file" grep -q '"hasCompletedOnboarding" *: *true' "$settings_file"

step "a second launch hands over and exits"
# The text field takes the focus; the second start must bring the window to the front all
# the same.
focus_field
"$harlune" >"$work/second.out" 2>&1 &
second_pid=$!
wait_for 10 "the second launch to exit" sh -c "! kill -0 $second_pid"
pid=$second_pid
second_pid=
wait $pid || fail "the second launch failed"
kill -0 $harlune_pid || fail "the running harlune went away"
wait_for 10 "the main window to be active after the second start" is_active "$window"
[ "$(main_window)" = "$window" ] || fail "a second main window appeared"

step "tray item and menu"
focus_field
tray_icon() { # Harlune's window inside the tray host's panel
  local tree
  tree=$(xwininfo -root -tree 2>/dev/null) || return 1
  awk '/\("panel" "trayer"\)/ {panel = 1; next} panel && !found && /\("harlune" "Harlune"\)/ {print $1; found = 1}' <<<"$tree" | grep .
}
wait_for 10 "Harlune's icon in the tray" tray_icon
tray_icon=$(tray_icon)
before=$(harlune_toplevels)
xdotool mousemove --window "$tray_icon" 10 10 click 3
wait_for 5 "the tray menu to open" open_menu
menu=$(open_menu)
# The first entry is "Open Harlune".
xdotool key Down Return
wait_for 5 "the tray menu to close" not_viewable "$menu"
wait_for 10 "the main window to be active after Open Harlune" is_active "$window"

# dictate: holds Right Alt while the phrase plays into the microphone; sets final to the
# transcript the log reports. The indicator shows while recording.
dictate() {
  xdotool keydown $right_alt
  wait_for 5 "recording started" logged "recording started"
  wait_for 5 "the indicator to show" indicator_viewable
  cp "$work/phrase.raw" "$work/phrase.tmp"
  mv "$work/phrase.tmp" "$work/mic-queue/1-phrase.raw"
  wait_for 30 "the phrase to play" sh -c "! test -e '$work/mic-queue/1-phrase.raw'"
  sleep 0.6
  indicator_viewable || fail "indicator gone while recording"
  xdotool keyup $right_alt
  wait_for 5 "recording stopped" logged_prefix "recording stopped, samples="
  samples=$(new_log | sed -n 's/^recording stopped, samples=\([0-9]*\) .*/\1/p' | tail -n1)
  [ "${samples:-0}" -ge 16000 ] || fail "too few samples recorded: ${samples:-none}"
  wait_for 120 "the transcript" logged_prefix 'pasting final="'
  final=$(new_log | sed -n 's/^pasting final="\(.*\)"$/\1/p' | tail -n1)
  [ -n "$final" ] || fail "empty transcript"
  echo "transcript: $final"
}

step "dictation"
# Give the field the focus again; the main window stays open behind it.
focus_field
xdotool mousemove 10 400
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the main window is not open"
indicator_hidden || fail "indicator shown before recording"
dictate

step "the text arrived and the clipboard came back"
wait_for 10 "the text in the field" field_is "$final"
wait_for 10 "the former clipboard" clipboard_is "former clipboard"
wait_for 10 "the indicator to go away" indicator_hidden
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the main window closed"
kill -0 $harlune_pid || fail "harlune exited"

step "a busy field gets the dictation"
field_pid=$(xdotool getwindowpid "$field_window") || fail "the text field's PID is unknown"
xdotool key ctrl+a BackSpace
wait_for 5 "the field to be empty" field_is ""
mark_log
kill -STOP "$field_pid"
dictate
# Stopped 2 s past the paste, as the busy windows seen: the field reads the clipboard only when it
# goes on, after the restore's minimum delay and before its cap.
sleep 2
kill -CONT "$field_pid"
field_pid=
wait_for 10 "the text in the busy field" field_is "$final"
wait_for 10 "the former clipboard after the busy field" clipboard_is "former clipboard"
! logged_prefix "Paster: the focused window did not read" || fail "the field's read of the paste went unnoticed"

step "quit while the former clipboard waits to come back"
"$clipboard_manager" >"$work/manager.out" 2>&1 &
pids+=($!)
wait_for 5 "the clipboard manager" grep -qx ready "$work/manager.out"
printf 'former before the quit' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
pids+=($!)
wait_for 5 "the clipboard to hold the new former text" clipboard_is "former before the quit"
xdotool key ctrl+a BackSpace
wait_for 5 "the field to be empty" field_is ""
mark_log
dictate
# SIGTERM as soon as the log says the paste begins: the restore delay has barely started, and
# the field may not have read the transcript yet.
kill -TERM $harlune_pid
ended() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || echo Z)" = Z ]; } # gone, or a zombie
wait_for 30 "harlune to exit" ended $harlune_pid
rc=0
wait $harlune_pid || rc=$?
[ $rc = 0 ] || fail "harlune ended with status $rc after SIGTERM"
grep -qxF "saved: former before the quit" "$work/manager.out" ||
  fail "the clipboard manager saved: $(sed -n "s/^saved: //p" "$work/manager.out")"
clipboard_is "former before the quit" || fail "the clipboard does not hold the former text after the exit"
wait_for 5 "the transcript in the field" field_is "$final"
# Otherwise the quit came too late to show anything.
logged "quit: former clipboard text restored" || fail "no restore was waiting at the quit"
echo "PASS"
