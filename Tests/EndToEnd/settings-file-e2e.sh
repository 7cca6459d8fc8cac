#!/usr/bin/env bash
# The real program starting with a settings file it cannot use, inside scripts/test-session.
# The processes started here are stopped by their PIDs.
# - A FIFO where the settings file belongs, which nobody writes: the start must go on with the
#   defaults and open the main window, and the FIFO stays as it was.
# - A hand-edited file with a syntax error, in the folder XDG_CONFIG_HOME names, while launch
#   at login is on: the launch-time sync saves at once, and the file must be kept aside first.
# - Settings saved in ~/.config (a key of the user's, the guide done), then XDG_CONFIG_HOME set to
#   another folder: Harlune must start with them, not with the guide and the default key, say
#   so in its log, save to the new folder and leave the former file as it was.
#
# Usage: settings-file-e2e.sh HARLUNE
set -euo pipefail

harlune=$1
: "${DISPLAY:?run inside scripts/test-session}"

work=$(mktemp -d /tmp/harlune-settings-e2e.XXXXXX)
pid=
stop() { # SIGTERM, and SIGKILL for a process too stuck to answer it
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + 10))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
cleanup() {
  stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- harlune output:" >&2
  cat "$work/harlune.out" >&2 || true
  exit 1
}

. "$(dirname "$0")/real-program.sh"

main_window_of() { # a managed top-level window of process $1 titled exactly "Harlune"
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed 's/^[^#]*#//; s/,/ /g'); do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $1" || continue
    xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qxF '_NET_WM_NAME(UTF8_STRING) = "Harlune"' && return 0
  done
  return 1
}

home="$work/home"
config="$home/.config/harlune/config.json"
mkdir -p "$(dirname "$config")"
mkfifo "$config"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  "$harlune" >"$work/harlune.out" 2>&1 &
pid=$!
wait_for 60 "the main window (a start blocked on the FIFO never opens it)" main_window_of "$pid"
kill -0 "$pid" 2>/dev/null || fail "harlune exited"
[ -p "$config" ] || fail "the FIFO was replaced"
stop

# start_with_login_item HOME CONFIG_HOME: harlune in the background ($pid) with its folders
# there and launch at login on (an autostart entry), so that the launch-time sync saves at once.
start_with_login_item() {
  mkdir -p "$1" "$2/autostart"
  printf '[Desktop Entry]\nType=Application\nName=Harlune\nExec=harlune\n' >"$2/autostart/harlune.desktop"
  mark_log
  HOME="$1" XDG_CONFIG_HOME="$2" XDG_DATA_HOME="$1/.local/share" "$harlune" >"$work/harlune.out" 2>&1 &
  pid=$!
}
left_control='"primaryShortcut" : { "displayName" : "Left Control", "keyCode" : 59, "modifierFlagsRaw" : 262144 }'

home="$work/home-2"
config_home="$work/config-home" # not below the home folder: the settings follow the variable
config="$config_home/harlune/config.json"
mkdir -p "$(dirname "$config")"
# Left Control, auto paste and clipboard restore off, the guide done; the closing brace lost.
printf '%s' '{ "autoPaste" : false, "hasCompletedOnboarding" : true, "restoreClipboard" : false,
  '"$left_control," >"$work/custom.json"
cp "$work/custom.json" "$config"
start_with_login_item "$home" "$config_home"
wait_for 60 "the launch-time save" logged_prefix "saved settings to $config\$"
kept=("$config".unreadable-*)
[ ${#kept[@]} -eq 1 ] && [ -f "${kept[0]}" ] || fail "not one file kept aside: ${kept[*]}"
cmp -s "$work/custom.json" "${kept[0]}" || fail "the kept file does not hold what the user wrote"
new_log | grep -qxF "kept the settings file that could not be read: $config is now ${kept[0]}" \
  || fail "no log line names both files"
grep -qxF '  "launchAtLogin" : true,' "$config" || fail "the new settings file was not written"
[ ! -e "$home/.config/harlune" ] || fail "settings written below the home folder"
stop

home="$work/home-3"
config_home="$work/config-home-3"
former="$home/.config/harlune/config.json"
config="$config_home/harlune/config.json"
mkdir -p "$(dirname "$former")"
printf '%s\n' '{ "autoPaste" : false, "hasCompletedOnboarding" : true, '"$left_control }" >"$former"
cp "$former" "$work/former.json"
start_with_login_item "$home" "$config_home"
wait_for 60 "the hotkey monitor" logged_prefix "hotkey monitor started shortcut="
new_log | grep -qxF "settings: no settings file at $config; read $former instead, the next save writes $config" \
  || fail "no log line names both settings files"
new_log | grep -qxF "hotkey monitor started shortcut=Left Control" || fail "started with another hold-to-talk key"
new_log | grep -qxF "saved settings to $config" || fail "the launch-time save did not write the new place"
# What the window shows comes from the settings held, which the save wrote: the pages, not the guide.
grep -qxF '  "hasCompletedOnboarding" : true,' "$config" || fail "started with the first-run guide"
grep -qxF '  "launchAtLogin" : true,' "$config" || fail "the new settings file was not written"
cmp -s "$work/former.json" "$former" || fail "the former settings file changed"
[ "$(ls -A "$(dirname "$former")")" = config.json ] || fail "files added beside the former settings file"
stop
echo "PASS"
