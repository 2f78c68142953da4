#!/usr/bin/env bash
# The load run (./run --load), short: the page's four guests reach all sixteen
# TQ Receive instances in one host process, each on its own guest with the
# guest's name and level, and the report gives the audio thread's load and the
# memory of the host and of TQ Call. Breaks are reported, not judged here: a
# loaded test machine stalls the page now and then.
set -euo pipefail
source_dir="$1" build_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
report="$(HOME="$scratch" TMPDIR="$scratch" TQ_BUILD_DIR="$build_dir" "$source_dir/tools/studio-demo" --load 25 2>&1)"
echo "$report"
check() {
  local found
  found="$(grep -Ec "$1" <<<"$report" || true)"
  [ "$found" = "${2:-1}" ] || { echo "studio_load: $found lines, not ${2:-1}: $1" >&2; exit 1; }
}
for name in 'Call 1 · Ana' 'Call 2 · Bea' 'Call 3 · Carlos' 'Call 4 · Dani'; do
  check "receive +[0-9]+	$name	sounded [0-9.]+ s	breaks [0-9]+	peak 0\.(29[5-9]|30[0-5])" 4
done
check 'audio thread: [0-9.]+ % of each block on average'
check 'memory: [0-9.]+ MiB once settled'
check 'TQ Call with its web processes: [0-9.]+ % of one core'
