#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillmoor on the sample mail folder: a run at
# start archives samples/ into folder/WQ2 (by default ./archive/WQ2). It uses the display when
# there is one and a virtual one (Xvfb) otherwise, ends Quillmoor once the run's summary is in
# the log file, and prints where the archive is.
#
# Quillmoor runs here with settings of its own (build/run-main/config) and a session bus of its
# own, so a Quillmoor you already use is neither disturbed nor reconfigured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

dest="$(realpath -m "${1:-$root/archive}")"
archive="$dest/WQ2"
samples="$root/samples"
work="$build/run-main"
mkdir -p "$dest" "$work/config" "$work/cache"

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
cat > "$work/config/com.brindlewick.quillmoorpro.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>foldersToScan</key><array><string>$(printf '%s' "$samples" | xml_escape)</string></array>
  <key>destination</key><string>$(printf '%s' "$dest" | xml_escape)</string>
  <key>runAtStart</key><true/>
</dict></plist>
PLIST

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display: the one there is, else a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 20 number <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  echo "No display: Quillmoor runs on the virtual display $DISPLAY"
fi

# A session bus of its own.
bus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_info")"
pids+=("$(sed -n 2p <<<"$bus_info")")

log="$archive/Quillmoor Log.txt"
rm -f "$log"
echo "Starting Quillmoor: archiving $samples into $archive"
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "$build/app/quillmoor" &
quillmoor=$!
pids+=("$quillmoor")

# The run writes its summary into the log file when it ends.
status=0
for _ in $(seq 1 600); do
  if [ -f "$log" ] && grep -q "^Archived " "$log"; then break; fi
  if ! kill -0 "$quillmoor" 2>/dev/null; then status=1; break; fi
  sleep 0.5
done
if [ "$status" -eq 0 ] && ! grep -q "^Archived " "$log" 2>/dev/null; then status=1; fi

# Quit as the desktop does at logout.
kill -TERM "$quillmoor" 2>/dev/null || true
wait "$quillmoor" 2>/dev/null || true

if [ "$status" -ne 0 ]; then
  echo "The run did not finish; see $log" >&2
  exit 1
fi
grep "^Archived " "$log"
find "$archive" -name '*.pdf' -not -path '*/Exports/*' | sort
echo "The archive is in $archive"
