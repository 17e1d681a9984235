#!/usr/bin/env bash
# installs_the_desktop_entry.sh BUILD_DIR: `cmake --install` puts the program, a desktop entry that
# passes desktop-file-validate and names that program, and its icon at every hicolor size in place.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/com.orvane.desktop.desktop
[ -f "$entry" ] || { echo "no desktop entry at $entry"; exit 1; }
desktop-file-validate "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$prefix/bin/${exec_line%% *}" ] || { echo "the entry's program $exec_line is not installed"; exit 1; }
for size in 16 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ "$(identify -format '%m %wx%h' "$png" 2>/dev/null)" = "PNG ${size}x${size}" ] ||
    { echo "no ${size}x${size} PNG icon at $png"; exit 1; }
done
head -c 200 "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" 2>/dev/null | grep -q '^<svg ' ||
  { echo "no scalable icon"; exit 1; }
echo "installed: $exec_line with $icon at every size"
