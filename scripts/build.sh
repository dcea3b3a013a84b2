#!/usr/bin/env bash
# Builds the release configuration and says where its artefacts are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)"

echo "Built into $dir:"
find "$dir" -maxdepth 3 \( -name '*.a' -o -name '*.so' -o -name '*_bench' \) -type f -printf '  %P\n' | sort
