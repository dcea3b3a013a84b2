#!/usr/bin/env bash
# Runs the probe build of the plug-in in Debian's Ardour: a headless session inserts it on the
# track "Scope", renames the track, colours it and adds a second track with the plug-in. After
# each step the probe's file must show what the host told the controllers (names, colours,
# orders: a track's is 100001 + its presentation order).
# Usage: ardour_probe_test.sh PROBE_BUNDLE
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
ardour_lib=/usr/lib/ardour7

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/.vst3"
[[ -f $bundle/Contents/x86_64-linux/Vantorel.so ]] || fail "no probe module in $bundle"
cp -r "$bundle" "$HOME/.vst3/"
sleep 1.1
scan=$(LD_LIBRARY_PATH=$ardour_lib "$ardour_lib/ardour-vst3-scanner" -f "$HOME/.vst3/Vantorel.vst3" 2>&1) ||
    fail "the scanner failed: $scan"

export VANTOREL_SESSION_DIR=$work/session VANTOREL_PROBE_FILE=$work/probe.txt
log=$(timeout 120 ardour7-lua "$here/ardour_probe_session.lua" 2>&1) || fail "the session failed: $log"
grep -q '^result: done' <<<"$log" || fail "the session stopped early: $log"
echo "$log" | grep '^result:'

for step in inserted renamed coloured second; do
    grep -q "^result: $step matched" <<<"$log" || fail "after $step the engines were not as announced: $log"
done
echo "PASS"
