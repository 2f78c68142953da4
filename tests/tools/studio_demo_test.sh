#!/usr/bin/env bash
# The main job's demo, as ./run runs it without a display: the whole chain runs
# and its report says the guest reached TQ Receive at its pitch with its name,
# the studio mix reached the page, and a take landed. A scratch HOME, so no
# installed plug-in is used; the build tree's are.
set -euo pipefail
source_dir="$1" build_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
report="$(HOME="$scratch" TMPDIR="$scratch" TQ_BUILD_DIR="$build_dir" "$source_dir/tools/studio-demo" 15 2>&1)"
echo "$report"
check() { grep -Eq "$1" <<<"$report" || { echo "studio_demo: missing: $1" >&2; exit 1; }; }
check 'guest 1 → TQ Receive \(Call 1 · Ana\): +level -1[1-6]\.[0-9] dBFS, .*pitch 4(3[5-9]|4[0-5])\.[0-9] Hz'
check 'page: auto got frames=[1-9][0-9]* peak=0\.2[45][0-9]'
check 'TQ Call: terminado Ana - Take 1\.wav'
