#!/usr/bin/env bash
# The manual page renders without warnings, carries the program's version,
# and the manual, --help and the README list the same options and the same
# colour forms.
# usage: manual_test.sh RECOLOR MANUAL_PAGE README
set -u
recolor=$1 page=$2 readme=$3
. "$(dirname "$0")/check.sh"

if command -v groff >/dev/null; then
    check "manual renders without warnings" 0 "" "groff -ww -z -man '$page'"
else
    echo "skip manual renders without warnings: no groff"
fi
version=$("$recolor" --version | head -n 1 | cut -d' ' -f2)
check "manual carries the version $version" 0 "" "head -n 1 '$page' | grep -qF '\"recolor $version\"'"

# Option names: in --help the indented lines that start with a dash, in the
# manual the tagged paragraphs of its OPTIONS section, in the README the rows
# of its options table.
"$recolor" --help | grep -oE '^  -[a-z]+(, -[a-z]+)?' | grep -oE '[a-z]+' | sort > "$scratch/help"
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -oE '^\.BI? \\-[a-z]+' \
    | grep -oE '[a-z]+$' | sort > "$scratch/manual"
grep -E '^\| `-[a-z]' "$readme" | cut -d'|' -f2 | grep -oE -- '-[a-z]+' | tr -d - | sort \
    > "$scratch/readme"
check "help and manual list the same options" 0 "" "diff '$scratch/help' '$scratch/manual' >&2"
check "help and README list the same options" 0 "" "diff '$scratch/help' '$scratch/readme' >&2"
check "help lists the options at all" 0 "" "test \$(wc -l < '$scratch/help') -ge 4"

# Colour forms, each reduced to its mark: name, #, rgb:, rgbi: or rgb(.
mark() { sed -E 's/^(#|rgbi:|rgb:|rgb\().*/\1/; t; s/.*/name/' | sort; }
"$recolor" --help | sed -n '/^Colors/,/^$/p' | grep -E '^  ' | awk '{print $1}' \
    | sed 's/^NAME$/name/' | mark > "$scratch/help-colors"
sed -n '/^\.SH COLORS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -E '^\.(I|BI) ' \
    | sed -E 's/^\.(I|BI) //; s/ //g' | mark > "$scratch/manual-colors"
sed -n '/^### Colours/,/^###/p' "$readme" | grep -E '^\| ' | tail -n +3 | cut -d'|' -f2 \
    | sed -E 's/^ *//; s/`//g; s/^an X11.*/name/' | mark > "$scratch/readme-colors"
check "help and manual list the same colour forms" 0 "" \
    "diff '$scratch/help-colors' '$scratch/manual-colors' >&2"
check "help and README list the same colour forms" 0 "" \
    "diff '$scratch/help-colors' '$scratch/readme-colors' >&2"
check "help lists the colour forms at all" 0 "" "test \$(sort -u '$scratch/help-colors' | wc -l) = 5"

finish
