#!/usr/bin/env bash
# Builds and runs the benchmarks. Installs Debian's chromium for the comparison when it is
# missing (benchmarks only; CI never runs this).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if ! command -v chromium >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends chromium || echo "chromium not installed; comparison skipped"
fi
"$root/scripts/build.sh" >/dev/null
cmake --build "$build" --target benchmarks -j4 >/dev/null
"$build/bench/bench_vantorel" "${@:-100}"
