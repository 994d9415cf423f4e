# Shared by the shell tests: run a command line, compare status and stderr.
# usage: check NAME STATUS EXPECTED_STDERR COMMAND_LINE
# finish prints the count of checks passed and failed and gives the status.
checks=0
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed() { checks=$((checks + 1)); }
failed() {  # MESSAGE
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAIL $1"
}

check() {
    local name=$1 want_status=$2 want_err=$3 command=$4
    local status=0
    bash -c "$command" 2>"$scratch/err" || status=$?
    local err
    err=$(cat "$scratch/err")
    if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ]; then
        failed "$name: status $status (want $want_status), stderr: $err (want: $want_err)"
    else
        passed
        echo "ok   $name"
    fi
}

finish() {
    echo "$((checks - failures)) passed, $failures failed"
    [ "$failures" = 0 ]
}
