#!/bin/sh
# The package's own objects carry the control-flow protection marks of -fcf-protection
# (IBT and SHSTK) on x86, where the compiler makes them; elsewhere there is nothing to check.
# The linked programs have them only when the C library's start files do too, which
# hardening-check judges.
#
# usage: cf_marks.sh BUILD_DIR   (the package build's directory, obj-*)
dir=$1
[ -d "$dir" ] || {
    echo "usage: $0 build-dir" >&2
    exit 2
}
case $(uname -m) in
    x86_64 | i?86) ;;
    *)
        echo "cf_marks: not x86: nothing to check"
        exit 0
        ;;
esac
n=0 bad=0
for o in $(find "$dir" -path '*/CMakeFiles/*' -name '*.o'); do
    n=$((n + 1))
    if ! readelf -n "$o" | grep -q 'x86 feature: IBT, SHSTK'; then
        echo "no control-flow marks: $o"
        bad=$((bad + 1))
    fi
done
echo "cf_marks: $n objects, $bad without the marks"
[ "$n" -gt 0 ] && [ "$bad" -eq 0 ]
