#!/usr/bin/env bash
# scripts/install-deps.sh over stand-ins for id, dpkg-query, apt-get, sudo,
# locale and localedef (on a PATH with nothing else of the system's): a user
# with every package installed runs nothing as root and needs no network; a
# missing package is installed, alone, through sudo (or directly by root);
# without sudo a user is told to run it as root. Either way it says what it
# did: that every package is installed, or which it installs.
# Usage: install_deps_test.sh <path of install-deps.sh>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"
for tool in awk grep env cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
stub() { printf '#!%s\n%s\n' "$(command -v bash)" "$2" > "$bin/$1"; chmod +x "$bin/$1"; }
stub id 'echo "$FAKE_UID"'
stub dpkg-query 'shift 2; status=0
for p in "$@"; do
  if [[ " $FAKE_MISSING " == *" $p "* ]]; then echo "dpkg-query: no packages found matching $p" >&2; status=1
  else echo "$p installed"; fi
done
exit $status'
stub apt-get 'echo "${UNDER_SUDO:+sudo }apt-get $*" >> "$FAKE_LOG"'
stub localedef 'echo "${UNDER_SUDO:+sudo }localedef $*" >> "$FAKE_LOG"'
stub locale 'echo C.UTF-8; [ -n "$FAKE_NO_LOCALE" ] || echo de_DE.utf8'
sudo_stub='UNDER_SUDO=1 exec "$@"'

failures=0
# check <name> <uid> <missing packages> <no locale: 1 or ""> <sudo: 1 or ""> <status> <log wanted> [<stderr part>]
#   [<standard output wanted>]
check() {
  local name=$1 uid=$2 missing=$3 nolocale=$4 withsudo=$5 want_status=$6 want_log=$7 want_err=${8:-} want_out=${9-}
  : > "$work/log"
  rm -f "$bin/sudo"
  [ -z "$withsudo" ] || stub sudo "$sudo_stub"
  local status=0
  PATH=$bin FAKE_UID=$uid FAKE_MISSING=$missing FAKE_NO_LOCALE=$nolocale FAKE_LOG=$work/log \
    "$(command -v bash)" "$script" > "$work/out" 2> "$work/err" || status=$?
  local log
  log=$(cat "$work/log")
  local out
  out=$(cat "$work/out")
  if [ "$status" != "$want_status" ] || [ "$log" != "$want_log" ] || { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; } ||
    { [ "$#" -ge 9 ] && [ "$out" != "$want_out" ]; }; then
    echo "FAILED: $name: status $status (wanted $want_status)"
    echo "  root's commands: ${log:-none}"
    echo "  wanted: ${want_log:-none}"
    sed 's/^/  stdout: /' "$work/out"
    [ "$#" -lt 9 ] || echo "  wanted stdout: $want_out"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

install='apt-get install -y -qq --no-install-recommends'
check "a user with everything installed runs nothing as root" 1000 "" "" 1 0 "" "" "All packages are installed."
check "a user's missing packages, alone, through sudo" 1000 "jq tshark" "" 1 0 \
  "sudo apt-get update -qq
sudo $install tshark jq" "" "Installing 2 Debian packages: tshark jq"
check "root's missing package, directly" 0 "jq" "" 1 0 \
  "apt-get update -qq
$install jq" "" "Installing 1 Debian package: jq"
check "a missing locale alone: no apt-get" 1000 "" 1 1 0 "sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8" "" \
  "All packages are installed.
Installing the de_DE.UTF-8 locale"
check "a user without sudo is told to run it as root" 1000 "jq" "" "" 1 "" "run this script as root"
check "root needs no sudo" 0 "jq" "" "" 0 \
  "apt-get update -qq
$install jq"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
