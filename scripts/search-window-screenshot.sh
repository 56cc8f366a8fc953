#!/usr/bin/env bash
# Takes a screenshot of a search window over a small archive that vantorel renders from the
# sample mail folder, on a virtual X display (Xvfb), and writes it to the given file (by default
# build/test-output/search-window-xvfb.png). Then two pictures of the whole 1600x900 screen with a
# search window after Show Attachments on a deep result, at scale 1 and 2, beside it:
# search-window-attachments-scale1.png and search-window-attachments-scale2.png.
# Usage: scripts/search-window-screenshot.sh [file.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$(realpath -m "${1:-$root/build/test-output/search-window-xvfb.png}")
"$root/scripts/install-deps.sh"
cd "$root"
"$root/scripts/build.sh" --target tests_app_search_windows_search_window tests_app_search_windows_search_window_use >/dev/null
mkdir -p "$(dirname "$target")"
QUILLMOOR_SCREENSHOT="$target" QT_QPA_PLATFORM=xcb QUILLMOOR_BUILD_DIR="$root/build" \
  xvfb-run -a -s "-screen 0 1280x900x24" \
  "$root/build/tests/tests_app_search_windows_search_window" screenshotOverTheSampleArchive
echo "screenshot: $target"
for scale in 1 2; do
  shot="$(dirname "$target")/search-window-attachments-scale$scale.png"
  QUILLMOOR_ATTACHMENTS_SCREENSHOT="$shot" QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb QUILLMOOR_BUILD_DIR="$root/build" \
    xvfb-run -a -s "-screen 0 1600x900x24" \
    "$root/build/tests/tests_app_search_windows_search_window_use" showAttachmentsOnADeepResultFitsTheScreen
  echo "screenshot: $shot"
done
