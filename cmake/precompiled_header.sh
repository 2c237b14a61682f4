#!/usr/bin/env bash
# Compiler launcher of the precompiled-header targets: runs the compile it is
# given, and when that compile writes a precompiled header <out>.pch, also
# writes <out>.pch.sum, a checksum of the header's preprocessed text.
#
# ccache hashes that checksum in place of the precompiled header itself
# (its pch_external_checksum option, CCACHE_PCH_EXTSUM). The header records the paths of the
# checkout it was built in; its preprocessed text does not, so the users of a
# precompiled header still hit the cache from a clone in another folder. The
# header itself is always compiled here, never taken from the cache.
#
# The text is hashed before the compile and again after it: a header it
# includes that changed in between (a package upgraded during a build) would
# leave a header of one text under the sum of another, and every user
# compiled with it would be cached under the wrong key. Then the compile
# fails, its header and sum removed, and the next build makes them afresh.
set -euo pipefail

emits_pch=0
output=""
preprocess=()
arguments=("$@")
i=0
while [ "$i" -lt ${#arguments[@]} ]; do
  case "${arguments[i]}" in
    -Xclang)
      if [ "${arguments[i + 1]:-}" = "-emit-pch" ]; then emits_pch=1; i=$((i + 2)); continue; fi
      preprocess+=("${arguments[i]}" "${arguments[i + 1]:-}"); i=$((i + 2)) ;;
    -o) output=${arguments[i + 1]:-}; i=$((i + 2)) ;;
    -MT | -MF) i=$((i + 2)) ;;
    -MD | -c) i=$((i + 1)) ;;
    *) preprocess+=("${arguments[i]}"); i=$((i + 1)) ;;
  esac
done
if [ "$emits_pch" != 1 ] || [ -z "$output" ]; then exec "$@"; fi

text_sum() {  # the checksum of the header's preprocessed text
  local sum
  sum=$("${preprocess[@]}" -Wno-unused-command-line-argument -E -P -o - | sha256sum)
  printf '%s\n' "${sum%% *}"
}
rm -f "$output.sum"
before=$(text_sum)
"$@"
after=$(text_sum)
if [ "$before" != "$after" ]; then
  rm -f "$output" "$output.sum"
  echo "precompiled_header.sh: the text of $output changed during its compile (a header it includes was" \
    "written meanwhile); it was removed: build again." >&2
  exit 1
fi
printf '%s\n' "$after" >"$output.sum.new"
mv -f "$output.sum.new" "$output.sum"
