#!/usr/bin/env bash
# Cuts every RAW sample of tests/data at many lengths and opens each cut with the RAW library in
# the open helper (orvid-rawopen), each open given a deadline: prints the cuts whose open did not
# end in time ("sample length"), the ones a damaged file of that kind could keep the library in.
# Arguments: the helper (default build-release/orvid-rawopen), the deadline in seconds (default 3),
# the opens run at once (default 3); STEP in the environment sets the step of lengths in the
# first 4 KiB.
set -euo pipefail
cd "$(dirname "$0")/.."
helper=$(realpath "${1:-build-release/orvid-rawopen}")
deadline=${2:-3}
jobs=${3:-3}
[ -x "$helper" ] || { echo "no helper at $helper (build the target orvid-rawopen)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every `step`th length up to 4 KiB (headers and first directories; STEP, default 8), every 256th
# up to 64 KiB, and 100 more spread over the whole file.
step=${STEP:-8}
lengths() {
  local size=$1
  { seq 1 "$step" 4096; seq 4096 256 65536; for i in $(seq 1 100); do echo $((size * i / 101)); done; } |
    awk -v s="$size" '$1 > 0 && $1 < s' | sort -n -u
}

list="$work/cuts"
: > "$list"
while IFS= read -r -d '' sample; do
  size=$(stat -c %s "$sample")
  for n in $(lengths "$size"); do echo "$sample $n"; done >> "$list"
done < <(find tests/data -type f \( -iname '*.dng' -o -iname '*.cr2' -o -iname '*.cr3' -o -iname '*.nef' \
  -o -iname '*.raf' -o -iname '*.rw2' -o -iname '*.raw' -o -iname '*.iiq' -o -iname '*.arw' -o -iname '*.orf' \) -print0)
echo "$(wc -l < "$list") cuts" >&2

# One cut: its bytes in a file of the sample's extension, opened under the deadline.
export helper deadline work
cut_one() {
  local sample=$1 n=$2
  local file="$work/$(basename "$sample").$n.${sample##*.}"
  head -c "$n" "$sample" > "$file"
  local rc=0
  timeout -s KILL "$deadline" "$helper" "$file" 2>/dev/null || rc=$?
  rm -f "$file"
  if [ "$rc" -eq 137 ]; then echo "$sample $n"; fi
}
export -f cut_one
xargs -P "$jobs" -L 1 bash -c 'cut_one "$@"' _ < "$list" | sort -k1,1 -k2n
