#!/usr/bin/env bash
# Start and end of the real program, inside scripts/test-session. Each case runs harlune with a
# fresh temporary HOME whose speech model is a generated test model, and checks how the process
# ends or hands over:
#   single-instance  eight launches at the same moment, three times: exactly one keeps
#                    running, the others hand over and exit 0; a later launch reaches that one.
#                    The same with a folder in the lock file's place. Then without
#                    XDG_RUNTIME_DIR, the folder Qt falls back to being taken: the private
#                    folder serves, and a second launch still hands over; and with the private
#                    folder refused too, of two launches at once and a later one exactly one runs.
#                    A launch that a stopped Harlune does not answer exits 1 with one line
#   quit             Ctrl+Q in the main window, SIGTERM, SIGINT and SIGHUP each end it with 0
#   helpers          after a SIGKILL no sound-server client it started is left running
#   display-loss     its own X server goes away while the warm-up of the Speed model, then of
#                    the Accuracy model, decodes: it exits 1, not by a signal
#   no-display       without a usable display it exits 1 with one line saying why; in a
#                    Wayland session with Xwayland it runs on X11, logs what works where at
#                    every start and shows it in a message once; a stale WAYLAND_DISPLAY in an
#                    X11 session changes nothing
#   download         SIGTERM while the Accuracy model downloads, slowly, from a local server: it
#                    ends with 0 within seconds and leaves neither the partial download nor a
#                    model folder; the same while the download waits for a name server that
#                    never answers. A model folder holding only the former q5_0 file gets the
#                    model downloaded into it, which then loads, offline at the next start; the
#                    q5_0 file stays. A server that sends more than the model's size without a
#                    length is cut off there, and nothing is left
# Every process started here is stopped by its PID.
#
# Usage: lifecycle-e2e.sh CASE HARLUNE MAKE_TEST_MODEL
set -euo pipefail

what=$1 harlune=$2 make_model=$3

: "${DISPLAY:?run inside scripts/test-session}"

work=$(mktemp -d /tmp/harlune-lifecycle.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/real-program.sh"
mark_log # only what is appended after the start is read

fail() {
  echo "FAIL: $*" >&2
  echo "--- harlune log since the start:" >&2
  new_log >&2 || true
  local out
  for out in "$work"/*.out; do
    [ -e "$out" ] && { echo "--- $out:" >&2; cat "$out" >&2; }
  done
  exit 1
}
step() { echo "== $*"; }


# Running and not a zombie.
alive() { local state; state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]; }
gone() { ! alive "$1"; }

# A fresh home with the test model (options of make-test-whisper-model) as the speech model.
fresh_home() {
  local home model
  home=$(mktemp -d "$work/home.XXXXXX")
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
  model="$XDG_DATA_HOME/harlune/speech/ggml-base.bin"
  "$make_model" "$@" "$model" || fail "could not make the test model"
  # Harlune loads only a model that matches its known size and checksum: name the test model's.
  export HARLUNE_TEST_SPEECH_MODEL="$(stat -c %s "$model") $(sha1sum "$model" | cut -d' ' -f1)"
}

# start NAME: harlune in the background, its output in $work/NAME.out, its PID in $started.
start() {
  "$harlune" >"$work/$1.out" 2>&1 &
  started=$!
  pids+=($started)
}

# ended_with PID STATUS: the process has ended (or ends soon) with that exit status.
ended_with() {
  local rc=0
  wait_for 30 "process $1 to end" gone "$1"
  wait "$1" || rc=$?
  [ "$rc" = "$2" ] || fail "process $1 ended with status $rc, not $2"
}

# launch_together N: N launches let go at the same moment, on one CPU so that their starts
# interleave.
launch_together() {
  local gate="$work/gate" i
  rm -f "$gate"
  mkfifo "$gate"
  # Held open while the launches open the gate, so that none of them misses the signal.
  exec 9<>"$gate"
  launches=()
  for i in $(seq "$1"); do
    bash -c 'read -r _ <"$1"; exec taskset -c 0 "$2"' - "$gate" "$harlune" >"$work/launch$i.out" 2>&1 &
    launches+=($!)
    pids+=($!)
  done
  for i in $(seq "$1"); do printf 'go\n'; done >&9
  exec 9>&-
}

single_instance() {
  fresh_home
  local round lock hash abstract
  for round in 1 2 3; do
    step "round $round: seven of eight simultaneous launches hand over"
    one_launch_runs 8
  done
  step "a folder in the lock file's place: still seven of eight hand over"
  hash=$(printf %s "$HOME" | sha1sum | cut -c1-16)
  abstract="@harlune-$(id -u)-$hash"
  lock="$XDG_RUNTIME_DIR/harlune-$hash.lock"
  [ -f "$lock" ] || fail "no lock file at $lock"
  rm "$lock"
  mkdir "$lock"
  mark_log
  one_launch_runs 8
  local said="single instance: cannot open $lock (Is a directory); the lock is $abstract instead; "
  [ "$(new_log | grep -c "^single instance: ")" = 9 ] || fail "not one line for each launch"
  [ "$(new_log | grep -cF "$said")" = 9 ] || fail "not every launch said which lock it took"
  [ "$(new_log | grep -F "$said" | grep -c "so this one runs")" = 1 ] || fail "not exactly one launch said it runs"
  rmdir "$lock"
  silent_harlune "$XDG_RUNTIME_DIR/harlune-$hash"
  taken_runtime_folder
  refused_private_folder
}

# silent_harlune NAME: a running Harlune that cannot answer (stopped): a later launch waits its
# time, then exits 1 and says why in one line.
silent_harlune() {
  step "a launch that the running Harlune does not answer exits 1, and says why once"
  local first
  mark_log
  start silent-first
  first=$started
  wait_for 60 "the launch" logged_prefix "hotkey monitor started"
  kill -STOP "$first"
  start silent-second
  ended_with "$started" 1
  kill -CONT "$first"
  local said="single instance: a Harlune holds the lock but does not answer at $1, so this one exits"
  [ "$(cat "$work/silent-second.out")" = "$said" ] || fail "said: $(cat "$work/silent-second.out")"
  kill "$first"
  ended_with "$first" 0
}

# one_launch_runs N: N launches at once: exactly one keeps running, the others hand over to it and
# end with 0, and so does a later one.
one_launch_runs() {
  local launches survivor pid
  alive_launches() { local n=0 p; for p in "${launches[@]}"; do alive "$p" && n=$((n + 1)); done; echo $n; }
  launch_together "$1"
  local deadline=$((SECONDS + 60))
  until [ "$(alive_launches)" = 1 ]; do
    [ "$(alive_launches)" = 0 ] && fail "no launch kept running"
    [ $SECONDS -ge $deadline ] && fail "$(alive_launches) launches kept running"
    sleep 0.1
  done
  for pid in "${launches[@]}"; do
    if alive "$pid"; then survivor=$pid; else ended_with "$pid" 0; fi
  done
  step "a later launch reaches the one left"
  start later
  ended_with "$started" 0
  alive "$survivor" || fail "the running harlune went away"
  kill "$survivor"
  ended_with "$survivor" 0
}

# No XDG_RUNTIME_DIR, and TMPDIR/runtime-<user>, where Qt then looks, is a link made by someone
# else (in a TMPDIR of the test's own, not the shared /tmp), so Qt refuses it.
tmp="$work/tmp"
take_runtime_folder() {
  [ -L "$tmp/runtime-$(id -un)" ] && return
  mkdir -p "$tmp/elsewhere"
  ln -s "$tmp/elsewhere" "$tmp/runtime-$(id -un)"
}

taken_runtime_folder() {
  step "without a usable runtime folder a second launch still hands over"
  local runtime=$XDG_RUNTIME_DIR first folder
  take_runtime_folder
  folder="$HOME/.cache/harlune/instance"
  unset XDG_RUNTIME_DIR
  mark_log
  TMPDIR=$tmp start taken-first
  first=$started
  wait_for 60 "the launch" logged_prefix "hotkey monitor started"
  TMPDIR=$tmp start taken-second
  ended_with "$started" 0
  alive "$first" || fail "the running harlune went away"
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder has mode $(stat -c %a "$folder")"
  [ "$(new_log | grep -cxF "single instance: no usable runtime folder; using $folder")" = 2 ] \
    || fail "the log does not name $folder for both launches"
  kill "$first"
  ended_with "$first" 0
  export XDG_RUNTIME_DIR=$runtime
}

# The same, and the private folder in the cache refused, for a link stands in the place of its
# harlune folder: the launches meet at the abstract name.
refused_private_folder() {
  step "without a runtime folder or the private folder, one of two launches at once and a later one runs"
  local runtime=$XDG_RUNTIME_DIR
  take_runtime_folder
  rm -rf "$HOME/.cache/harlune"
  mkdir -p "$work/cache-elsewhere" "$HOME/.cache"
  ln -s "$work/cache-elsewhere" "$HOME/.cache/harlune"
  unset XDG_RUNTIME_DIR
  export TMPDIR=$tmp
  mark_log
  one_launch_runs 2
  local said="single instance: no usable runtime folder, and $HOME/.cache/harlune is a symbolic link; using"
  said+=" the abstract socket name $abstract"
  [ "$(new_log | grep -cxF "$said")" = 3 ] || fail "the log does not name $abstract for the three launches"
  [ -z "$(ls -A "$work/cache-elsewhere")" ] || fail "made where the link points: $(ls -A "$work/cache-elsewhere")"
  unset TMPDIR
  export XDG_RUNTIME_DIR=$runtime
}

quit() {
  fresh_home
  local how active
  for how in ctrl+q TERM INT HUP; do
    step "quit by $how"
    mark_log
    start "quit-$how"
    wait_for 60 "the launch" logged_prefix "hotkey monitor started"
    if [ "$how" = ctrl+q ]; then
      wait_for 15 "the main window" main_window
      active=$(main_window)
      wait_for 10 "the main window to be active" sh -c "[ \"\$(xdotool getactivewindow)\" = $active ]"
      xdotool key --clearmodifiers ctrl+q
    else
      kill -s "$how" "$started"
    fi
    ended_with "$started" 0
  done
}

helpers() {
  fresh_home
  start killed
  local harlune_pid=$started clients
  sound_clients() { pgrep -P "$harlune_pid" -x pactl; }
  wait_for 30 "harlune to start its sound-server client" sound_clients
  clients=$(sound_clients)
  for pid in $clients; do pids+=($pid); done
  step "SIGKILL leaves no client behind"
  kill -9 "$harlune_pid"
  wait "$harlune_pid" 2>/dev/null || true
  for pid in $clients; do
    wait_for 10 "the client $pid to end" gone "$pid"
  done
}

# The Accuracy model in its folder under HOME, as the program finds it: a test model (options of
# make-test-whisper-model) whose size and checksum it is told; Accuracy mode chosen.
accuracy_model() {
  local model="$HOME/Documents/huggingface/models/ggerganov/whisper.cpp/openai_whisper-large-v3-v20240930_turbo"
  model+=/ggml-large-v3-turbo.bin
  "$make_model" "$@" "$model" || fail "could not make the Accuracy test model"
  export HARLUNE_TEST_ACCURACY_MODEL="$(stat -c %s "$model") $(sha1sum "$model" | cut -d' ' -f1)"
  mkdir -p "$XDG_CONFIG_HOME/harlune"
  echo '{"recognitionMode": "accuracy"}' >"$XDG_CONFIG_HOME/harlune/config.json"
  accuracy_kib=$(($(stat -c %s "$model") / 1024))
}

# A crash of the kind this guards against depends on timing: each round lets the X server go
# at another point of the decode. Speed and Accuracy load their models on paths of their own.
display_loss() {
  fresh_home --slow
  local round
  for round in 1 2 3; do
    step "round $round: the display goes away after $round s of the warm-up decode"
    lose_display_while_decoding "$round" 200000 "prewarm done"
  done
  # Turbo's encoder takes about the first ten of these seconds; ggml's state is used between the
  # steps of the text decode after it.
  accuracy_model --slow-turbo
  for round in 15 20 25; do
    step "Accuracy: the display goes away after $round s of the warm-up decode"
    lose_display_while_decoding "$round" "$accuracy_kib" "Whisper model large-v3-v20240930_turbo loaded"
  done
}

# lose_display_while_decoding CPU_SECONDS LOADED_KIB WARMED_UP_LINE
lose_display_while_decoding() {
  local xvfb display harlune_pid loaded_at
  # -noreset: harlune checks the display, closes that connection and connects again at once; an
  # X server left by its last client resets, and refuses connections meanwhile.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display$1" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  wait_for 10 "the private X server" test -s "$work/display$1"
  display=":$(head -n1 "$work/display$1")"
  mark_log
  # Under AddressSanitizer a crash must show as one here too, not as its report's status 1.
  DISPLAY=$display ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 start lost
  harlune_pid=$started
  cpu_ticks() { awk '{print $14 + $15}' "/proc/$harlune_pid/stat"; }
  # The model's weights and the decoder's buffers are in memory once it passes LOADED_KIB; the
  # computing after that is the warm-up decode, which lasts several seconds more.
  # (Each wait also ends when harlune does; the line after it says so.)
  model_loaded() { gone "$harlune_pid" || [ "$(awk '/^VmRSS:/ {print $2}' "/proc/$harlune_pid/status")" -gt "$1" ]; }
  wait_for 60 "the model to load" model_loaded "$2"
  alive "$harlune_pid" || fail "harlune ended before its model loaded"
  loaded_at=$(cpu_ticks)
  decoded_for() { gone "$harlune_pid" || [ $(($(cpu_ticks) - loaded_at)) -ge $(($1 * $(getconf CLK_TCK))) ]; }
  wait_for 60 "the warm-up decode" decoded_for "$1"
  alive "$harlune_pid" || fail "harlune ended during the warm-up"
  logged_prefix "$3" && fail "the warm-up ended before the display went away"
  kill "$xvfb"
  ended_with "$harlune_pid" 1
  wait "$xvfb" 2>/dev/null || true
}

# A display number no X server of this machine uses.
unused_display() {
  local n=97
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo ":$n"
}

no_display() {
  fresh_home
  local unused
  unused=$(unused_display)
  local cases=( # DISPLAY|WAYLAND_DISPLAY|the line
    "||Harlune needs an X11 desktop session: DISPLAY is not set"
    "$unused||Harlune needs an X11 desktop session: cannot open display $unused"
    "|wayland-0|Harlune needs an X11 desktop session: Wayland is not supported, and DISPLAY is not set (no Xwayland)"
  )
  local c display wayland expected
  for c in "${cases[@]}"; do
    IFS='|' read -r display wayland expected <<<"$c"
    step "DISPLAY='$display' WAYLAND_DISPLAY='$wayland'"
    XDG_SESSION_TYPE= DISPLAY=$display WAYLAND_DISPLAY=$wayland start no-display
    ended_with "$started" 1
    [ "$(cat "$work/no-display.out")" = "$expected" ] || fail "said: $(cat "$work/no-display.out")"
  done
  wayland_session
}

# Harlune's visible dialogs: its message boxes.
dialogs() {
  local window n=0
  for window in $(xdotool search --onlyvisible --name '^Harlune$'); do
    xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG && n=$((n + 1))
  done
  echo $n
}
has_dialog() { [ "$(dialogs)" -gt 0 ]; }

# start_in_session NAME XDG_SESSION_TYPE WAYLAND_DISPLAY: a start, up to its main window.
start_in_session() {
  mark_log
  XDG_SESSION_TYPE=$2 WAYLAND_DISPLAY=$3 start "$1"
  wait_for 60 "the launch" logged_prefix "hotkey monitor started"
  wait_for 15 "the main window" main_window
}

# The line and the box about Wayland come in the event loop's first pass, with the main window;
# the warm-up ends well after it.
after_first_pass() { wait_for 60 "the warm-up" logged_prefix "prewarm done"; }

# In a Wayland session with Xwayland it runs on X11. The log says where the key and the paste
# work at every start, a message box only at the first for this user. A WAYLAND_DISPLAY left
# over in an X11 session is no Wayland session.
wayland_session() {
  unset XDG_STATE_HOME
  local marker="$HOME/.local/state/harlune/wayland-message-shown"
  local wayland_line="Wayland session, Qt platform xcb: the hold-to-talk key"
  step "Wayland, first start: the log line and the message"
  start_in_session wayland-first wayland wayland-harlune-test
  wait_for 10 "the line about Wayland" logged_prefix "$wayland_line"
  wait_for 10 "the message box" has_dialog
  [ -e "$marker" ] || fail "no marker at $marker"
  kill "$started"
  ended_with "$started" 0

  step "Wayland, next start: the log line only"
  start_in_session wayland-next wayland wayland-harlune-test
  wait_for 10 "the line about Wayland" logged_prefix "$wayland_line"
  after_first_pass
  [ "$(dialogs)" = 0 ] || fail "the message box came again"
  kill "$started"
  ended_with "$started" 0

  step "X11 with a stale WAYLAND_DISPLAY: nothing about Wayland"
  rm -f "$marker" # so that the message would show too
  start_in_session x11-stale x11 wayland-harlune-test
  after_first_pass
  logged_prefix "Wayland session" && fail "an X11 session was taken for Wayland"
  [ "$(dialogs)" = 0 ] || fail "a message box came in an X11 session"
  kill "$started"
  ended_with "$started" 0
}

# download_server ARGS...: trickle-http-server ARGS (built beside make-test-whisper-model, as
# every tool of the tests) as the Accuracy model's download server, its output in $served_log.
# A new home for the Accuracy mode, whose model folder is $folder, under $repo.
download_server() {
  fresh_home
  repo="$HOME/Documents/huggingface/models/ggerganov/whisper.cpp"
  folder="$repo/openai_whisper-large-v3-v20240930_turbo"
  mkdir -p "$XDG_CONFIG_HOME/harlune"
  echo '{"recognitionMode": "accuracy"}' >"$XDG_CONFIG_HOME/harlune/config.json"
  local port
  served_log=$(mktemp "$work/server.XXXXXX.out")
  "$(dirname "$make_model")/trickle-http-server" "$@" >"$served_log" 2>&1 &
  pids+=($!)
  wait_for 10 "the web server" grep -q '^port ' "$served_log"
  port=$(sed -n 's/^port //p' "$served_log")
  export HARLUNE_TEST_DOWNLOAD_URL="http://127.0.0.1:$port/"
}

# The model file's size and SHA-1 for HARLUNE_TEST_ACCURACY_MODEL.
digest_of() { echo "$(stat -c %s "$1") $(sha1sum "$1" | cut -d' ' -f1)"; }

download() {
  download_quit
  lookup_quit
  download_into_folder
  download_limit
}

download_quit() {
  local size=1600000000
  download_server "$size"
  export HARLUNE_TEST_ACCURACY_MODEL="$size 0123456789abcdef0123456789abcdef01234567"
  mark_log
  start download-quit
  wait_for 60 "the download to start" grep -q '^GET /ggml-large-v3-turbo.bin ' "$served_log"
  received() { find "$repo" -name '*.part' -size +2k | grep -q .; }
  wait_for 30 "the first bytes of the model on disk" received
  step "SIGTERM while the Accuracy model downloads"
  kill -TERM "$started"
  # The server would hold the download for days: only stopping it ends the process this soon.
  wait_for 15 "harlune to end" gone "$started"
  ended_with "$started" 0
  logged_prefix "Stopped the download of ggml-large-v3-turbo.bin after " || fail "the download was not stopped"
  [ -z "$(ls -A "$repo")" ] || fail "left in $repo: $(ls -A "$repo")"
}

# SIGTERM while the download waits for a name server that never answers: the lookup is left
# behind, and harlune ends within its bound, stopping the download itself rather than being cut
# off. A private /etc/resolv.conf takes a mount namespace, and the name server port 53: root.
lookup_quit() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP the hung name lookup: it needs root"
    return
  fi
  step "SIGTERM while the download waits for a name lookup that never answers"
  local resolver="$(dirname "$make_model")/harlune-test-silent-resolver" address=127.0.0.77 began
  "$resolver" $address >"$work/resolver.out" 2>&1 &
  pids+=($!)
  wait_for 10 "the silent name server" grep -qx ready "$work/resolver.out"
  echo "nameserver $address" >"$work/resolv.conf"
  export HARLUNE_TEST_DOWNLOAD_URL="http://models.harlune-test.example/"
  mark_log
  unshare -m sh -c 'mount --bind "$1" /etc/resolv.conf && exec "$2"' lookup "$work/resolv.conf" "$harlune" \
    >"$work/lookup-quit.out" 2>&1 &
  started=$!
  pids+=($started)
  wait_for 60 "the download to start" logged_prefix "Downloading ggml-large-v3-turbo.bin from "
  sleep 1 # well into the lookup, which takes seconds to give up on a silent server
  began=$SECONDS
  kill -TERM "$started"
  wait_for 10 "harlune to end" gone "$started"
  [ $((SECONDS - began)) -le 3 ] || fail "the quit took $((SECONDS - began)) s"
  ended_with "$started" 0
  logged_prefix "quit: ending now" && fail "the quit was cut off at its bound: something waited for the lookup"
  logged_prefix "Stopped the download of ggml-large-v3-turbo.bin while looking up models.harlune-test.example" \
    || fail "the download was not stopped"
  [ -z "$(ls -A "$repo")" ] || fail "left in $repo: $(ls -A "$repo")"
}

# A model folder that holds only the q5_0 file of an earlier Harlune counts as missing.
download_into_folder() {
  local served="$work/served/ggml-large-v3-turbo.bin" former
  mkdir -p "$work/served"
  "$make_model" "$served" || fail "could not make the Accuracy test model"
  download_server --file "$served"
  export HARLUNE_TEST_ACCURACY_MODEL="$(digest_of "$served")"
  former="$folder/ggml-large-v3-turbo-q5_0.bin"
  mkdir -p "$folder"
  head -c 200000 /dev/urandom >"$former"
  cp "$former" "$work/former"
  step "a model folder with only the former q5_0 file: the model is downloaded into it"
  mark_log
  start into-folder
  wait_for 60 "the Accuracy model to load" logged_prefix "Whisper model large-v3-v20240930_turbo loaded"
  new_log | grep -qxF "local model folder $folder has no ggml-large-v3-turbo.bin, allowing download" \
    || fail "the log does not say why the model was downloaded"
  cmp -s "$served" "$folder/ggml-large-v3-turbo.bin" || fail "the model in $folder is not the one served"
  cmp -s "$work/former" "$former" || fail "the q5_0 file changed"
  [ "$(LC_ALL=C ls -A "$folder" | tr '\n' ' ')" = "ggml-large-v3-turbo-q5_0.bin ggml-large-v3-turbo.bin " ] \
    || fail "$folder holds: $(ls -A "$folder")"
  [ "$(ls -A "$repo")" = "$(basename "$folder")" ] || fail "left in $repo: $(ls -A "$repo")"
  kill "$started"
  ended_with "$started" 0
  step "the next start loads it offline"
  mark_log
  start offline
  wait_for 60 "the Accuracy model to load" logged_prefix "Whisper model large-v3-v20240930_turbo loaded"
  [ "$(grep -c '^GET ' "$served_log")" = 1 ] || fail "the model was downloaded again"
  kill "$started"
  ended_with "$started" 0
}

# A server that sends more than the model's known size, without a length: the download stops
# there, and nothing is left.
download_limit() {
  head -c $((16 * 1024 * 1024)) /dev/zero >"$work/endless"
  download_server --file "$work/endless" --no-length
  export HARLUNE_TEST_ACCURACY_MODEL="100000 0123456789abcdef0123456789abcdef01234567"
  step "a server sending more than the known size, without a length"
  mark_log
  start limit
  wait_for 60 "the prewarm to fail" logged_prefix "model prewarm failed: "
  new_log | grep -q "^Stopped the download of ggml-large-v3-turbo.bin after [0-9]* bytes: the server sends more than 100000 bytes, its known size\.$" \
    || fail "the download was not stopped at the model's size"
  [ -z "$(ls -A "$repo")" ] || fail "left in $repo: $(ls -A "$repo")"
  kill "$started"
  ended_with "$started" 0
}

case $what in
  single-instance) single_instance ;;
  quit) quit ;;
  helpers) helpers ;;
  display-loss) display_loss ;;
  no-display) no_display ;;
  download) download ;;
  *) echo "unknown case $what" >&2; exit 2 ;;
esac
echo PASS
