# Sourced by the script tests: expect_run <name> <wanted status> <text wanted
# in the output> <command...> runs the command and says "ok: <name>", or
# "FAILED: ..." with its output, counting the failures in `failures`.
failures=0
expect_run() {
  local name=$1 wanted_status=$2 wanted=$3 output status=0
  shift 3
  output=$("$@" 2>&1) || status=$?
  if [ "$status" != "$wanted_status" ] || [[ "$output" != *"$wanted"* ]]; then
    echo "FAILED: $name: status $status (wanted $wanted_status), output without \"$wanted\":"
    printf '%s\n' "$output" | sed 's/^/  got: /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}
