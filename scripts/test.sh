#!/usr/bin/env bash
# Builds and runs every test: the whole suite in a normal build, again under AddressSanitizer and
# UndefinedBehaviorSanitizer (built with clang, which also builds the fuzzers), and the tests that
# use threads under ThreadSanitizer; then the page's suite, and the Windows build (mingw-w64) with
# its tests under Wine. Stops at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

jobs=${VANTOREL_JOBS:-$(nproc)}  # VANTOREL_JOBS limits the parallelism on a shared machine
export CTEST_PARALLEL_LEVEL=$jobs
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run() {  # run NAME CTEST-ARGS -- CMAKE-ARGS
  local name=$1; shift
  local ctest_args=()
  while [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  shift
  local dir="$root/build/test-$name"
  echo "== $name build"
  cmake -S "$root" -B "$dir" -G Ninja -DVANTOREL_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  echo "== $name tests"
  ctest --test-dir "$dir" --output-on-failure --stop-on-failure -j "$jobs" "${ctest_args[@]}"
}

run normal -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BENCH=ON
run asan-ubsan -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  "-DVANTOREL_SANITIZE=address;undefined"
run tsan -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_SANITIZE=thread

# The page: type check, unit tests, build, build check and browser tests in Debian's chromium.
echo "== page tests"
(cd "$root/page" && npm test)

# The Windows pass, built without debug information (nothing reads it under Wine, and it slows
# the cross build). Its tests share one fresh Wine prefix, booted once (slowly) in the background
# while the cross build runs, under a server that stays up until the end.
windows() {
  local dir="$root/build/test-windows"
  export PATH="/usr/lib/wine:$PATH" WINEDEBUG=-all
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
  trap "wineserver -k 2>/dev/null; rm -rf '$WINEPREFIX'" EXIT
  wineserver -p
  wine64 wineboot --init >/dev/null 2>&1 &
  local boot=$!
  echo "== windows build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  wait $boot
  # Tests that make windows need a display driver: the null driver draws nowhere. The desktop
  # process reads it when it starts, so the server starts over, and the prefix's services start
  # again here: started by the first test, they would hold its output open, and ctest would wait.
  wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  wine64 wineboot </dev/null >/dev/null 2>&1
  echo "== windows tests"
  ctest --test-dir "$dir" --output-on-failure --stop-on-failure -j "$jobs"
}
windows
