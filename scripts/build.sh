#!/usr/bin/env bash
# Builds the release configuration, installs the plug-in bundle into the user's VST 3 folder
# (~/.vst3) and says where everything went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)"

echo "Built into $dir:"
find "$dir" -maxdepth 3 \( -name '*.a' -o -name '*.so' -o -name '*_bench' \) -type f -printf '  %P\n' | sort
echo "  Vantorel.vst3 (the plug-in bundle)"

bundle="$dir/Vantorel.vst3"
target="$HOME/.vst3"
mkdir -p "$target"
rm -rf "$target/Vantorel.vst3"
cp -r "$bundle" "$target/"
echo "Installed the plug-in: $target/Vantorel.vst3"
