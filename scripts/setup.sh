#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need, and the page's npm
# packages. Idempotent: when all of them are present it does nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  juce-modules-source-data
  libebur128-dev libfftw3-dev
  ardour xvfb  # the host test of its GUI runs under a virtual X server (Xvfb)
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64  # the Windows build and its tests
)

# The page: Debian's chromium runs its browser tests; fonttools and brotli make its fonts. Node and
# npm come from Debian only when no node is on PATH: a node from elsewhere brings its own npm, which
# conflicts with Debian's npm package.
packages+=(chromium python3-fonttools python3-brotli)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Wait for another install that holds the package lock instead of failing at once.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  $sudo "${apt[@]}" update -qq
  $sudo "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's npm packages, installed again only when its lockfile changed since the last install.
# Their install scripts are not needed (esbuild's only checks its binary), so none runs.
page=$(cd "$(dirname "$0")/../page" && pwd)
node_version=$(node --version)
node_major=${node_version#v}
node_major=${node_major%%.*}
if [[ ! $node_major =~ ^[0-9]+$ ]] || ((node_major < 18)); then
  echo "setup: the page needs node 18 or newer, but node on PATH is $node_version" >&2
  exit 1
fi
stamp="$page/node_modules/.package-lock.sha256"
lock_hash=$(sha256sum "$page/package-lock.json")
lock_hash=${lock_hash%% *}
if [[ ! -f $stamp || $(<"$stamp") != "$lock_hash" ]]; then
  echo "setup: installing the page's npm packages"
  (cd "$page" && npm ci --ignore-scripts --no-audit --no-fund)
  echo "$lock_hash" >"$stamp"
fi
