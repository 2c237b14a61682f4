#!/usr/bin/env bash
# cmake/precompiled_header.sh over a stand-in compiler whose "preprocessed
# text" is a planted header: a compile that writes a precompiled header
# leaves its sum beside it, and a header changed during that compile (as a
# package upgrade would) fails it, leaving neither the header nor a sum.
# Usage: precompiled_header_test.sh <path of precompiled_header.sh>
set -euo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# With -E it prints the header; otherwise it writes the -o file, first
# running PLANTED_DURING (the change made while it compiles).
cat >"$work/compiler" <<'SH'
#!/usr/bin/env bash
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    -E) cat "$PLANTED_HEADER"; exit 0 ;;
    -o) output=$2; shift 2 ;;
    *) shift ;;
  esac
done
[ -z "${PLANTED_DURING:-}" ] || eval "$PLANTED_DURING"
echo compiled >"$output"
SH
chmod +x "$work/compiler"
export PLANTED_HEADER=$work/system.h
echo "int a;" >"$PLANTED_HEADER"
compile() { bash "$launcher" "$work/compiler" -x c++-header -Xclang -emit-pch -c header.hpp -o "$work/cmake_pch.hxx.pch"; }

failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
compile || fail "a compile of an unchanged header failed"
[ "$(cat "$work/cmake_pch.hxx.pch.sum")" = "$(sha256sum <"$PLANTED_HEADER" | cut -d' ' -f1)" ] \
  || fail "the sum is not the header's text's"
echo "ok: the sum of the text compiled is written"

output=$(PLANTED_DURING='echo "int b;" >"$PLANTED_HEADER"' compile 2>&1) && fail "a header changed during its compile passed"
[[ "$output" == *"changed during its compile"* ]] || fail "the failure does not say why: $output"
[ ! -e "$work/cmake_pch.hxx.pch" ] && [ ! -e "$work/cmake_pch.hxx.pch.sum" ] || fail "a header or sum was left"
echo "ok: a header changed during its compile fails it"

bash "$launcher" "$work/compiler" -c other.cpp -o "$work/other.o" || fail "an ordinary compile failed"
[ -e "$work/other.o" ] && [ ! -e "$work/other.o.sum" ] || fail "an ordinary compile was summed"
echo "ok: an ordinary compile only runs"
[ "$failures" -eq 0 ]
