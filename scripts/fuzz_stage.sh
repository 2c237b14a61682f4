#!/usr/bin/env bash
# The fuzz stage of scripts/test.sh: every fuzz target, two at a time, from
# its seed corpus, within a budget of seconds.
#   - Each fuzz/<name>.cpp must have its fuzz_<name> built: a target missing
#     fails the stage, as does a build with none.
#   - Every target runs, whatever the day: each gets BUDGET * 2 / targets
#     seconds, and no fewer than MINIMUM (the stage then takes longer than
#     the budget, and says so).
#   - A target that crashes fails the stage (its input is kept in
#     <build>/fuzz-artifacts/), and so does one that reports no executions.
# Usage: fuzz_stage.sh SOURCE_DIR FUZZ_BUILD_DIR BUDGET [MINIMUM (default 3)]
# Prints each target's executions, and on its last line "N targets fuzzed".
set -euo pipefail
source_dir=$(cd "$1" && pwd) fuzz_build=$(cd "$2" && pwd) budget=$3 minimum=${4:-3}

sources=()
for source in "$source_dir"/fuzz/*.cpp; do
  [ -f "$source" ] && sources+=("$source")
done
targets=() missing=()
for source in "${sources[@]}"; do
  name=$(basename "$source" .cpp)
  if [ -x "$fuzz_build/fuzz_$name" ]; then targets+=("$fuzz_build/fuzz_$name"); else missing+=("fuzz_$name"); fi
done
if [ ${#missing[@]} -gt 0 ] || [ ${#targets[@]} -eq 0 ]; then
  echo "The fuzz stage has ${#targets[@]} of the ${#sources[@]} targets of $source_dir/fuzz/ built in $fuzz_build;" \
    "missing: ${missing[*]:-every one}" >&2
  exit 1
fi

per_target=$(( budget * 2 / ${#targets[@]} ))
if [ "$per_target" -lt "$minimum" ]; then
  per_target=$minimum
  stage_seconds=$(( (${#targets[@]} * per_target + 1) / 2 ))
  echo "${#targets[@]} targets, ${per_target} s each: $stage_seconds s, over the budget of $budget s"
else
  echo "${#targets[@]} targets, ${per_target} s each"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz_one() {  # runs one target from a copy of its seed corpus; the log is <name>.log
  local target=$1 name corpus
  name=$(basename "$target"); name=${name#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/$name.artifacts"
  if [ -d "$source_dir/fuzz/corpus/$name" ]; then cp -r "$source_dir/fuzz/corpus/$name/." "$corpus/"; fi
  (cd "$work" && "$target" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name.artifacts/" -print_final_stats=1 "$corpus" >"$work/$name.log" 2>&1)
}
failed=() running=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running+=("$!:$target")
  if [ ${#running[@]} -ge 2 ]; then
    entry=${running[0]}; running=("${running[@]:1}")
    wait "${entry%%:*}" || failed+=("${entry#*:}")
  fi
done
for entry in "${running[@]}"; do
  wait "${entry%%:*}" || failed+=("${entry#*:}")
done

idle=()
for target in "${targets[@]}"; do
  name=$(basename "$target"); name=${name#fuzz_}
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
  printf '  fuzz_%-28s %12s executions\n' "$name" "${runs:-no}"
  case "$runs" in
    "" | 0) idle+=("fuzz_$name") ;;
  esac
done
status=0
for target in "${failed[@]}"; do
  name=$(basename "$target"); name=${name#fuzz_}
  tail -n 60 "$work/$name.log"
  mkdir -p "$fuzz_build/../fuzz-artifacts"
  cp -r "$work/$name.artifacts/." "$fuzz_build/../fuzz-artifacts/" 2>/dev/null || true
  echo "fuzz_$name failed; its input is in $(cd "$fuzz_build/.." && pwd)/fuzz-artifacts/" >&2
  status=1
done
for name in "${idle[@]}"; do
  if [[ " ${failed[*]} " != *"/$name "* ]]; then
    tail -n 20 "$work/${name#fuzz_}.log"
    echo "$name reported no executions." >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit "$status"
echo "${#targets[@]} targets fuzzed"
