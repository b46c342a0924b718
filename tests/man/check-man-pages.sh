#!/bin/sh
# Renders each manual page given with man-db's man in the C and the UTF-8
# locale, with groff's warnings on; any warning fails, with the page, the
# locale and the warning.
#
#   check-man-pages.sh PAGE...
set -u
[ $# -gt 0 ] || { echo "usage: check-man-pages.sh PAGE..." >&2; exit 2; }
failed=0
for page in "$@"; do
    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings=all -l "$page" 2>&1 >/dev/null)
        if [ -n "$warnings" ]; then
            printf '%s in %s:\n%s\n' "$page" "$locale" "$warnings" >&2
            failed=1
        fi
    done
done
exit $failed
