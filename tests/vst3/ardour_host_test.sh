#!/usr/bin/env bash
# Loads the built bundle into a real host, Debian's Ardour: its VST 3 scanner must find
# "Vantorel" with one stereo input and one stereo output; a headless session then inserts the
# plug-in on a track, rolls and saves; the saved chunk must hold the version 7 document. The
# session's state is then replaced by one that differs from the defaults and the session reloaded
# and saved again: the plug-in must give back the state it was loaded with. And the audio must come
# out of the active plug-in as it went in.
# Usage: ardour_host_test.sh BUNDLE CHUNK_CHECK
set -euo pipefail
bundle=$1
chunk_check=$2
here=$(cd "$(dirname "$0")" && pwd)
ardour_lib=/usr/lib/ardour7

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing may land in the user's home: the host keeps its caches and configuration there.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/.vst3"

module=$bundle/Contents/x86_64-linux/Vantorel.so
[[ -f $module ]] || fail "no module at $module"
exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
[[ $exports == "GetPluginFactory ModuleEntry ModuleExit " ]] || fail "module exports: $exports"

# The host looks for plug-ins in ~/.vst3, and its sessions only read the scanner's cache, which
# is keyed by this path. A cache written in the same second as the module counts as stale.
cp -r "$bundle" "$HOME/.vst3/"
installed=$HOME/.vst3/Vantorel.vst3
sleep 1.1
scan=$(LD_LIBRARY_PATH=$ardour_lib "$ardour_lib/ardour-vst3-scanner" -v -f "$installed" 2>&1) ||
    fail "the scanner failed: $scan"
grep -q "Found Plugin: Vantorel" <<<"$scan" || fail "the scanner did not find Vantorel: $scan"
for dir in kInput kOutput; do
    buses=$(grep -A1 "media: kAudio dir: $dir type: kMain" <<<"$scan")
    grep -q "n_busses: 1" <<<"$buses" || fail "not one main $dir bus: $buses"
    grep -q "bus: 0 count: 2" <<<"$buses" || fail "the $dir bus is not stereo: $buses"
done
cache=$(find "$XDG_CACHE_HOME" -name '*.v3i' -print -quit)
[[ -n $cache ]] || fail "the scanner wrote no cache"
grep -q 'name="Vantorel" vendor="Kelmar Audio" category="Fx|Analyzer" version="0.12.2"' "$cache" ||
    fail "unexpected class info: $(cat "$cache")"
grep -q 'n_inputs="2" n_outputs="2" n_aux_inputs="0" n_aux_outputs="0"' "$cache" ||
    fail "unexpected channel counts: $(cat "$cache")"

export VANTOREL_SESSION_DIR=$work/session
session() {  # session PHASE LAST-RESULT: runs one phase and prints its result lines
    local log
    log=$(VANTOREL_SESSION_PHASE=$1 timeout 120 ardour7-lua "$here/ardour_session.lua" 2>&1) ||
        fail "the $1 phase failed: $log"
    grep -q "^result: $2" <<<"$log" || fail "the $1 phase stopped early: $log"
    grep '^result:' <<<"$log"
}
results=$(session create saved)
grep -q '^result: active true' <<<"$results" || fail "the plug-in is not active: $results"
grep -q '^result: rolling true' <<<"$results" || fail "the transport did not roll: $results"
saved=$VANTOREL_SESSION_DIR/vantorel.ardour
"$chunk_check" "$saved" || fail "the saved session holds no good state"
# Defaults saved after a reload prove nothing: a plug-in that ignored the loaded state would
# save them too.
"$chunk_check" --restate "$saved" || fail "the saved state could not be replaced"
reloaded=$(session reload done)
grep -q '^result: reloaded true' <<<"$reloaded" || fail "the plug-in was not reloaded: $reloaded"

# A sine of -18 dBFS on both inputs must show the same peaks before and after the plug-in.
read -r _ _ in_left in_right <<<"$(grep '^result: input' <<<"$results")"
read -r _ _ out_left out_right <<<"$(grep '^result: prefader' <<<"$results")"
awk -v a="$in_left" -v b="$in_right" -v c="$out_left" -v d="$out_right" 'BEGIN {
    ok = a > -30 && b > -30 && (a - c) < 0.01 && (c - a) < 0.01 && (b - d) < 0.01 && (d - b) < 0.01
    exit ok ? 0 : 1 }' || fail "audio changed: input $in_left $in_right, after the plug-in $out_left $out_right"

"$chunk_check" "$saved" "$VANTOREL_SESSION_DIR/reloaded.ardour" ||
    fail "the reloaded plug-in did not give back the state it was loaded with"
echo "PASS"
