#!/usr/bin/env bash
# The Windows module exports the factory and the two entry calls, and nothing else.
# Arguments: the target's objdump, the module.
set -euo pipefail
exports=$("$1" -p "$2" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '$1 ~ /^\[/ && $NF != "Table" {print $NF}' | sort | tr '\n' ' ')
expected="ExitDll GetPluginFactory InitDll "
if [[ "$exports" != "$expected" ]]; then
  echo "exports: '$exports', expected: '$expected'" >&2
  exit 1
fi
