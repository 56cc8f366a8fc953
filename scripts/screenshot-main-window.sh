#!/usr/bin/env bash
# Takes a picture of Quillmoor's main window during a run, on a virtual display (Xvfb), and
# writes it to build/screenshots/main-window.png (or the file given). The run archives copies
# of the sample messages, so that it lasts long enough to be seen at work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$build/screenshots/main-window.png}")"
mkdir -p "$(dirname "$out")"

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Sources: 40 copies of the sample messages.
mkdir -p "$work/config" "$work/cache" "$work/mail" "$work/dest"
for i in $(seq 1 40); do
  mkdir -p "$work/mail/copy$i"
  find "$root/samples" -type f \( -name '*.eml' -o -name '*.emlx' \) -exec cp {} "$work/mail/copy$i/" \;
done
cat > "$work/config/com.brindlewick.quillmoorpro.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>foldersToScan</key><array><string>$work/mail</string></array>
  <key>destination</key><string>$work/dest</string>
  <key>runAtStart</key><true/>
</dict></plist>
PLIST

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 560x280x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
bus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_info")"
pids+=("$(sed -n 2p <<<"$bus_info")")

XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "$build/app/quillmoor" &
quillmoor=$!
pids+=("$quillmoor")

# Once the first PDFs are written the bar and the status line are moving.
for _ in $(seq 1 240); do
  if [ -n "$(find "$work/dest" -name '*.pdf' -print -quit 2>/dev/null)" ]; then break; fi
  sleep 0.5
done
sleep 3
"$build/tests/screengrab" "$out"
kill -TERM "$quillmoor" 2>/dev/null || true
wait "$quillmoor" 2>/dev/null || true
echo "Screenshot of the main window during a run: $out"
