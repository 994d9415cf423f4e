#!/usr/bin/env bash
# The manual page renders without warnings and carries the program's
# version; the README's option and colour tables are the ones made from the
# definitions (the manual's entries and --help are made from them at build
# and run time, so they cannot differ).
# usage: manual_test.sh RECOLOR RECOLOR_DOCS MANUAL_PAGE README
set -u
recolor=$1 docs=$2 page=$3 readme=$4
. "$(dirname "$0")/check.sh"

if command -v groff >/dev/null; then
    check "manual renders without warnings" 0 "" "groff -ww -z -man '$page'"
else
    echo "skip manual renders without warnings: no groff"
fi
version=$("$recolor" --version | head -n 1 | cut -d' ' -f2)
check "manual carries the version $version" 0 "" "head -n 1 '$page' | grep -qF '\"recolor $version\"'"
check "manual has every marker filled" 0 "" "! grep -E 'recolor_docs|@[A-Z_]+@|%[A-Z_]+%' '$page' >&2"
check "manual names the input forms, the input and the output" 0 "" \
    "grep -qF 'reads one PBM, PGM, PPM or PAM image from' '$page' && grep -qxF '.RI [ image ]' '$page' \
     && grep -qF \"as \$('$docs' output) of the same width\" '$page'"

# A table is in the README when its lines stand there together, in order.
for table in markdown-options markdown-colors markdown-input-forms; do
    "$docs" "$table" > "$scratch/$table"
    check "README holds the table $table" 0 "" \
        "[[ \"\$(cat '$readme')\" == *\"\$(cat '$scratch/$table')\"* ]] || { cat '$scratch/$table'; false; } >&2"
done
check "README says what the program writes as the help does" 0 "" \
    "[[ \"\$(tr '\\n' ' ' < '$readme')\" == *\"\$('$docs' output)\"* ]]"
check "help has the usage line the README shows" 0 "" \
    "grep -qxF \"\$('$recolor' --help | head -n 1 | sed 's/^usage: //')\" '$readme'"

finish
