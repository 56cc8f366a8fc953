#!/usr/bin/env bash
# Runs a program as on a desktop with a screen reader: on a virtual X display (Xvfb), with a
# session bus of its own and the accessibility bus of AT-SPI, Qt's AT-SPI bridge switched on.
# Usage: tests/desktop/run-under-atspi.sh PROGRAM [ARGUMENT...]
set -euo pipefail

if [ -z "${QUILLMOOR_UNDER_ATSPI:-}" ]; then
  export QUILLMOOR_UNDER_ATSPI=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- "$0" "$@"
fi

launcher=""
for dir in /usr/libexec /usr/lib/at-spi2-core /usr/lib/x86_64-linux-gnu/at-spi2-core; do
  if [ -x "$dir/at-spi-bus-launcher" ]; then
    launcher="$dir/at-spi-bus-launcher"
    break
  fi
done
if [ -z "$launcher" ]; then
  echo "at-spi-bus-launcher not found (package at-spi2-core)" >&2
  exit 1
fi

"$launcher" --launch-immediately &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null || true' EXIT

# The accessibility bus is there once its launcher owns org.a11y.Bus on the session bus.
has_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 1 200); do
  has_bus && break
  sleep 0.05
done
if ! has_bus; then
  echo "the accessibility bus did not start" >&2
  exit 1
fi

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
