#!/usr/bin/env bash
# Opens a session holding the probe build of the plug-in in the GUI of Debian's Ardour, under a
# virtual X server. Showing a plug-in, the host asks whether it has an editor of its own: it makes
# the controller's view, asks whether the view embeds in an X11 window, and releases it. Our view
# embeds in an HWND only, so the probe's record must show, for every view the host made: made for
# "editor", "X11EmbedWindowID" declined, released with the Editor destroyed, and nothing else.
# Each wait has a deadline, and together they stay inside the test's time limit, so that the
# host and the X server are always ended here.
# Usage: ardour_gui_test.sh PROBE_BUNDLE
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
ardour_lib=/usr/lib/ardour7

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
xserver=""
host=""
# The host runs in a process group of its own, so that its helpers end with it.
cleanup() {
    if [[ -n $host ]]; then
        kill -TERM -- "-$host" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 -- "-$host" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$host" 2>/dev/null || true
    fi
    if [[ -n $xserver ]]; then
        kill "$xserver" 2>/dev/null || true
        wait "$xserver" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/.vst3"
[[ -f $bundle/Contents/x86_64-linux/Vantorel.so ]] || fail "no probe module in $bundle"
cp -r "$bundle" "$HOME/.vst3/"
sleep 1.1
scan=$(LD_LIBRARY_PATH=$ardour_lib timeout 30 "$ardour_lib/ardour-vst3-scanner" -f "$HOME/.vst3/Vantorel.vst3" 2>&1) ||
    fail "the scanner failed: $scan"

export VANTOREL_SESSION_DIR=$work/session
log=$(timeout 60 ardour7-lua "$here/ardour_gui_session.lua" 2>&1) || fail "the session failed: $log"
grep -q '^result: saved' <<<"$log" || fail "the session was not saved: $log"

# A user who has run this version before (no set-up wizard) and last ran the engine on the dummy
# backend's default device, as the session was saved, and lets it start by itself. The GUI hides
# the dummy backend unless told; without the saved engine state it offers ALSA and waits.
config=$XDG_CONFIG_HOME/ardour7
mkdir -p "$config"
touch "$config/.a7"
cat >"$config/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="Silence"
               output-device="Silence" sample-rate="48000" buffer-size="1024" n-periods="0"
               input-latency="0" output-latency="0" lm-input="" lm-output="" active="1"
               use-buffered-io="0" lru="1" midi-option="None"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

# The X server picks a free display and writes its number once clients can connect.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xserver=$!
deadline=$((SECONDS + 20))
until [[ -s $work/display ]]; do
    ((SECONDS < deadline)) || fail "the X server did not start: $(cat "$work/xvfb.log")"
    kill -0 "$xserver" 2>/dev/null || fail "the X server stopped: $(cat "$work/xvfb.log")"
    sleep 0.1
done
export DISPLAY=:$(head -n 1 "$work/display")

record=$work/probe.txt
: >"$record"
VANTOREL_PROBE_FILE=$record setsid /usr/bin/ardour "$VANTOREL_SESSION_DIR/gui.ardour" \
    >"$work/ardour.log" 2>&1 &
host=$!

# Every view the host made has been released, and there was at least one.
views_settled() {
    local made released
    made=$(grep -c '^view: createView ".*" -> view [0-9]*$' "$record" || true)
    released=$(grep -c '^view [0-9]*: released' "$record" || true)
    ((made > 0 && made == released))
}
deadline=$((SECONDS + 150))
until views_settled; do
    ((SECONDS < deadline)) || fail "the host made and released no view in time: $(cat "$record")
$(tail -n 20 "$work/ardour.log")"
    kill -0 "$host" 2>/dev/null || fail "the host stopped: $(tail -n 20 "$work/ardour.log")"
    sleep 0.2
done
grep '^view' "$record"

for view in $(sed -n 's/^view: createView ".*" -> view \([0-9]*\)$/\1/p' "$record"); do
    seen=$(grep -E "^view( $view)?: " "$record" | grep -E "^view $view: |-> view $view$")
    want="view: createView \"editor\" -> view $view
view $view: isPlatformTypeSupported \"X11EmbedWindowID\" -> kResultFalse
view $view: released, editor destroyed"
    [[ $seen == "$want" ]] || fail "view $view went otherwise than a host asking for an editor: $seen"
done
echo "PASS"
