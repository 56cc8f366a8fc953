#!/usr/bin/env bash
# Installs what is missing, builds, and archives the sample mail folder with vantorel:
# one PDF per message under ./archive/WQ2 (or under the folder given as the first argument),
# with each message's attachments in a folder beside its PDF.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"

dest="$(realpath -m "${1:-$root/archive}")/WQ2"
mkdir -p "$dest"

# The job: every message file of the sample folder, as an XML property list, base64-encoded.
mapfile -t files < <(find "$root/samples" -type f \( -name '*.emlx' -o -name '*.eml' \) | sort)
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<plist version="1.0"><dict>'
  echo '<key>emlFiles</key><array>'
  for f in "${files[@]}"; do printf '<string>%s</string>\n' "$(printf '%s' "$f" | xml_escape)"; done
  echo '</array>'
  printf '<key>destinationFolder</key><string>%s</string>\n' "$(printf '%s' "$dest" | xml_escape)"
  echo '<key>skipDuplicates</key><true/>'
  echo '</dict></plist>'
} > "$build/sample-job.plist"

echo "Archiving ${#files[@]} messages into $dest"
status=0
"$build/renderer/vantorel" "$(base64 -w0 "$build/sample-job.plist")" || status=$?
echo "vantorel exited with status $status"
find "$dest" -name '*.pdf' | sort
exit "$status"
