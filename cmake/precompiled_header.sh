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
set -euo pipefail

"$@"

emits_pch=0
output=""
preprocess=()
while [ $# -gt 0 ]; do
  case "$1" in
    -Xclang)
      if [ "${2:-}" = "-emit-pch" ]; then emits_pch=1; shift 2; continue; fi
      preprocess+=("$1" "${2:-}"); shift 2 ;;
    -o) output=${2:-}; shift 2 ;;
    -MT | -MF) shift 2 ;;
    -MD | -c) shift ;;
    *) preprocess+=("$1"); shift ;;
  esac
done
[ "$emits_pch" = 1 ] && [ -n "$output" ] || exit 0

sum=$("${preprocess[@]}" -Wno-unused-command-line-argument -E -P -o - | sha256sum)
printf '%s\n' "${sum%% *}" >"$output.sum.new"
mv -f "$output.sum.new" "$output.sum"
