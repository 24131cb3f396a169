#!/bin/sh
# Every end of the handler goes through the diagnostics layer's exit hook (strerr_exit, or
# strerr_die), on which the front end's status map depends: no object of the handler's
# library refers to exit, _exit, _Exit or quick_exit, none of the support library's but
# strerr's (whose strerr_exit ends with _exit when no hook is set), and handler_main is
# declared [[noreturn]], so that the compiler (warnings are errors) refuses a way out of it
# by return. Every handler source (handler/ and its subdirectories, less the unit tests and
# tolva-receipt's main.cc) must be in the library, so that a new one is checked too.
#
# usage: handler_exits_test.sh NM HANDLER_LIBRARY SUPPORT_LIBRARY SOURCE_DIR

nm=$1 handler=$2 support=$3 src=$4
[ -r "$handler" ] && [ -r "$support" ] && [ -d "$src/handler" ] || {
    echo "usage: $0 nm handler-library support-library source-dir" >&2
    exit 2
}
status=0
ends='^(exit|_exit|_Exit|quick_exit)$'

# "member.o: ... U symbol" for each undefined symbol of an archive's members.
refs() { "$nm" -A -u "$1" | awk '{ sub(/:$/, "", $1); n = split($1, p, ":"); print p[n], $NF }'; }

found=$(refs "$handler" | awk -v re="$ends" '$2 ~ re')
if [ -n "$found" ]; then
    echo "handler objects that end the process themselves (object, symbol):"
    echo "$found"
    status=1
fi
found=$(refs "$support" | awk -v re="$ends" '$2 ~ re && $1 != "strerr.cc.o"')
if [ -n "$found" ]; then
    echo "support library objects other than strerr's that end the process (object, symbol):"
    echo "$found"
    status=1
fi

members=$(ar t "$handler")
for f in $(cd "$src" && find handler -name '*.cc' ! -name '*_test.cc' ! -path handler/main.cc); do
    if ! printf '%s\n' "$members" | grep -qxF "$(basename "$f").o"; then
        echo "$f is not in $handler: its calls go unchecked"
        status=1
    fi
done

if ! grep -Eq '^\[\[noreturn\]\] void handler_main\(' "$src/handler/entry.h"; then
    echo "handler/entry.h: handler_main is not declared [[noreturn]]"
    status=1
fi

[ "$status" = 0 ] && echo "ok: the handler ends only through the exit hook"
exit "$status"
