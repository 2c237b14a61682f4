#!/usr/bin/env bash
# The README's command for a newcomer with no USB devices: the line after its
# <!-- recording command --> marker runs the program under umockdev-run over
# a recording in the tree. That recording must be accepted by umockdev-run
# and show the hub and the HID device the README names (lsusb under it).
# Exits 77 (skipped) without umockdev-run or lsusb, failing instead under CI.
# Usage: readme_recording_test.sh <source root>
set -euo pipefail
root=$1
command=$(sed -n '/<!-- recording command -->/,/^    /p' "$root/README.md" | sed -n 's/^    //p' | head -n 1)
recording=$(sed -n 's/^umockdev-run --device \([^ ]*\) -- build\/release\/app\/pollwick$/\1/p' <<<"$command")
[ -n "$recording" ] || { echo "FAILED: no umockdev-run command after the README's marker: \"$command\""; exit 1; }
[ -f "$root/$recording" ] || { echo "FAILED: the README's recording $recording is not in the tree"; exit 1; }
for tool in umockdev-run lsusb; do
  if ! command -v "$tool" >/dev/null; then
    case "${CI:-}" in "" | 0 | false) echo "$tool is not installed"; exit 77 ;; esac
    echo "FAILED: CI must have $tool (scripts/install-deps.sh installs it)"
    exit 1
  fi
done
listed=$(umockdev-run --device "$root/$recording" -- lsusb 2>&1) || { echo "FAILED: $listed"; exit 1; }
for device in "ID 1209:0001" "ID 1209:0002"; do
  [[ "$listed" == *"$device"* ]] || { echo "FAILED: lsusb under the recording lists no $device:"; echo "$listed"; exit 1; }
done
echo "ok: $recording shows the hub and the HID device"
