# Shared by the shell tests: run a command line, compare status and stderr.
# usage: check NAME STATUS EXPECTED_STDERR COMMAND_LINE
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() {
    local name=$1 want_status=$2 want_err=$3 command=$4
    local status=0
    bash -c "$command" 2>"$scratch/err" || status=$?
    local err
    err=$(cat "$scratch/err")
    if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ]; then
        echo "FAIL $name: status $status (want $want_status), stderr: $err (want: $want_err)"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

finish() {
    echo "$((passed = $1 - failures)) passed, $failures failed"
    [ "$failures" = 0 ]
}
