#!/bin/sh
# The Postfix adapter without Postfix: argument and environment derivation, spooling, the
# exit-status mapping and the copy of the diagnostic lines to the log, first against a stub
# program that reports what it was given, then against the real tolva-receipt fed on a pipe.
#
# usage: adapter_test.sh adapter [tolva-receipt]

adapter=$1
real=$2
[ -r "$adapter" ] || {
    echo "usage: $0 adapter [tolva-receipt]" >&2
    exit 2
}

t=$(mktemp -d) || exit 2
trap 'rm -rf "$t"' EXIT
# The installed layout: the adapter finds the program in ../../bin.
mkdir -p "$t/libexec/tolva-receipt" "$t/bin" "$t/stub" "$t/tmp"
cp "$adapter" "$t/libexec/tolva-receipt/tolva-receipt-postfix"
run_adapter=$t/libexec/tolva-receipt/tolva-receipt-postfix

# logger stub: one line per call, the priority and tag first. LOGGER_FAIL makes it fail loudly.
cat >"$t/stub/logger" <<'EOF'
#!/bin/sh
[ -z "$LOGGER_FAIL" ] || { echo "logger: socket /dev/log: No such file or directory" >&2; exit 1; }
printf '%s|%s|%s\n' "$2" "$4" "$6" >>"$LOGFILE"
EOF
chmod +x "$t/stub/logger"

# Program stub: records its arguments, the three variables (unset shown as "-") and whether
# standard input is a regular file, copies the input, writes STUB_LINES, exits STUB_STATUS.
cat >"$t/stub-program" <<'EOF'
#!/bin/sh
{
    printf 'args=%s\n' "$*"
    printf 'SENDER=%s\n' "${SENDER-(unset)}"
    printf 'LOCAL=%s\n' "${LOCAL-(unset)}"
    printf 'DEFAULT=%s\n' "${DEFAULT-(unset)}"
    if [ -f /dev/stdin ]; then echo 'stdin=file'; else echo 'stdin=other'; fi
} >"$CALLS"
cat >"$INPUT_COPY"
[ -z "$STUB_LINES" ] || printf '%s\n' "$STUB_LINES" >&2
exit "${STUB_STATUS:-0}"
EOF
chmod +x "$t/stub-program"

passed=0 failed=0
pass() { passed=$((passed + 1)); }
failcase() {
    failed=$((failed + 1))
    printf 'FAIL: %s\n' "$*"
}

# run NAME INPUT ARGS...: runs the adapter with INPUT on a pipe; sets $status, $err.
run() {
    name=$1 input=$2
    shift 2
    : >"$t/log"
    rm -f "$t/calls" "$t/input"
    err=$(printf '%s' "$input" | env PATH="$t/stub:$PATH" TMPDIR="$t/tmp" LOGFILE="$t/log" \
        CALLS="$t/calls" INPUT_COPY="$t/input" "$run_adapter" "$@" 2>&1)
    status=$?
    if [ -n "$(ls -A "$t/tmp")" ]; then
        failcase "$name: temporary file left: $(ls -A "$t/tmp")"
        rm -f "$t/tmp"/*
    fi
}

expect_status() {
    if [ "$status" = "$1" ]; then pass; else failcase "$name: status $status, want $1"; fi
}

expect_calls() {
    got=$(cat "$t/calls" 2>/dev/null)
    if [ "$got" = "$1" ]; then
        pass
    else
        failcase "$name: program saw
$got
want
$1"
    fi
}

expect_file() { # expect_file NAME FILE WANT
    got=$(cat "$2" 2>/dev/null)
    if [ "$got" = "$3" ]; then
        pass
    else
        failcase "$1: $2 holds
$got
want
$3"
    fi
}

cp "$t/stub-program" "$t/bin/tolva-receipt"

# Environment derivation: LOCAL is the whole local part (up to the last at sign), DEFAULT what
# follows the list name and the return marker; the list name matches in any case.
# Rows: recipient|listname|LOCAL|DEFAULT
while IFS='|' read -r rcpt lname want_local want_default; do
    run "derive $rcpt" "msg" /lists/x "$lname" "bob@example.org" "$rcpt"
    expect_status 0
    expect_calls "args=/lists/x
SENDER=bob@example.org
LOCAL=$want_local
DEFAULT=$want_default
stdin=file"
done <<'EOF'
list-return-123-joe=host@lists.example.org|list|list-return-123-joe=host|123-joe=host
LIST-return-receipt@lists.example.org|list|LIST-return-receipt|receipt
list-return-7-Joe.Smith=Example.NET@h|List|list-return-7-Joe.Smith=Example.NET|7-Joe.Smith=Example.NET
list-digest-return-5-@lists.example.org|list|list-digest-return-5-|5-
my-list-return-9-a=b@h|my-list|my-list-return-9-a=b|9-a=b
list-return-@h|list|list-return-|
list-return-1-a=b@c@d|list|list-return-1-a=b@c|1-a=b@c
list-return-2-|list|list-return-2-|2-
EOF

# The null sender reaches the program as an empty SENDER; flags are passed on before the
# directory; the message arrives byte for byte on a regular file.
msg='Subject: x

.leading dot
no final newline'
run "null sender" "$msg" -d /lists/x list "" "list-return-1-a=b@h"
expect_status 0
expect_calls "args=-d /lists/x
SENDER=
LOCAL=list-return-1-a=b
DEFAULT=1-a=b
stdin=file"
expect_file "null sender" "$t/input" "$msg"
run "flag D" "m" -D /lists/x list s "list-digest-return-1-@h"
expect_calls "args=-D /lists/x
SENDER=s
LOCAL=list-digest-return-1-
DEFAULT=1-
stdin=file"

# Not a return address of the list: refused for good without running the program. The markers
# must be lower case, as the program itself wants them.
for rcpt in other-return-1-@h listx-return-1-@h list-RETURN-1-@h list-return@h list@h li@h; do
    run "refuse $rcpt" "m" /lists/x list s "$rcpt"
    expect_status 67
    if [ -e "$t/calls" ]; then failcase "$name: program ran"; else pass; fi
    case $err in
        *"is not a return address of list"*) pass ;;
        *) failcase "$name: stderr $err" ;;
    esac
done

# Usage errors defer (the message stays queued until the configuration is mended).
for args in "/lists/x list s" "/lists/x list s r extra" "-x /lists/x list s r"; do
    # shellcheck disable=SC2086 # the row is split into arguments on purpose
    run "usage $args" "m" $args
    expect_status 75
    case $err in
        *"tolva-receipt-postfix: fatal: usage: "*) pass ;;
        *) failcase "$name: stderr $err" ;;
    esac
done
run "empty listname" "m" /lists/x "" s list-return-1-@h
expect_status 75

# Exit-status mapping; the program's lines go to the log (fatal ones at err) and to stderr.
# Rows: program status|adapter status
while IFS='|' read -r ps want; do
    export STUB_STATUS="$ps" STUB_LINES="tolva-receipt: info: a@b: bounce 1: 
tolva-receipt: fatal: something"
    run "status $ps" "m" /lists/x list s list-return-1-a=b@h
    unset STUB_STATUS STUB_LINES
    expect_status "$want"
    case $ps in
        0 | 100 | 111) extra= ;;
        *) extra="
mail.err|tolva-receipt|tolva-receipt-postfix: fatal: $t/libexec/tolva-receipt/../../bin/tolva-receipt ended with status $ps" ;;
    esac
    expect_file "status $ps log" "$t/log" "mail.info|tolva-receipt|tolva-receipt: info: a@b: bounce 1: 
mail.err|tolva-receipt|tolva-receipt: fatal: something$extra"
    case $err in
        "tolva-receipt: info: a@b: bounce 1: 
tolva-receipt: fatal: something"*) pass ;;
        *) failcase "status $ps: stderr $err" ;;
    esac
done <<'EOF'
0|0
100|67
111|75
1|75
2|75
EOF

# A failing logger changes neither the status nor the output.
export LOGGER_FAIL=1 STUB_LINES="tolva-receipt: info: x"
run "logger fails" "m" /lists/x list s list-return-1-@h
unset LOGGER_FAIL STUB_LINES
expect_status 0
if [ "$err" = "tolva-receipt: info: x" ]; then pass; else failcase "$name: stderr $err"; fi

# A missing program is a temporary failure.
rm "$t/bin/tolva-receipt"
run "no program" "m" /lists/x list s list-return-1-@h
expect_status 75
case $err in
    *"ended with status 127"*) pass ;;
    *) failcase "$name: stderr $err" ;;
esac

# The real program behind the adapter, its input on a pipe as Postfix gives it: the bounce
# path rewinds the spooled file, stores the bounce and logs the recorder line.
if [ -n "$real" ]; then
    cp "$real" "$t/bin/tolva-receipt"
    l=$t/list
    mkdir -p "$l/bounce" "$l/digest/bounce"
    echo host >"$l/outhost"
    echo list >"$l/outlocal"
    echo list >"$l/inlocal"
    bounce='Subject: failure notice

X-Tlauth: tok
'
    run "real addressed bounce" "$bounce" "$l" list "" list-return-123-joe=host@lists.example.org
    expect_status 0
    expect_file "$name" "$t/log" "mail.info|tolva-receipt|tolva-receipt: info: joe@host: bounce 123: "
    f=$(ls "$l/bounce")
    # Fields: address NUL number NUL Return-Path line, then the message.
    printf '%s' "joe@host|123|Return-Path: <>
$bounce" | tr '|' '\0' >"$t/want"
    if [ "$(ls "$l/bounce" | wc -l)" -eq 1 ] && cmp -s "$t/want" "$l/bounce/$f"; then
        pass
    else
        failcase "$name: bounce files $(ls "$l/bounce"): $(tr '\0' '|' <"$l/bounce/$f")"
    fi

    run "real digest" "$bounce" "$l" list "a@b" list-digest-return-8-ann=h@x
    expect_status 0
    if [ "$(ls "$l/digest/bounce" | wc -l)" -eq 1 ]; then pass; else failcase "$name"; fi

    run "real receipt" "" "$l" list "other-return-42-@h" list-return-receipt@x
    expect_status 0
    expect_file "$name" "$t/log" "mail.info|tolva-receipt|tolva-receipt: info: other@h: receipt 42: "

    run "real bad number" "m" "$l" list "" list-return-12x-joe=host@x
    expect_status 67
    case $err in
        *"tolva-receipt: fatal: I don't accept messages at this address"*) pass ;;
        *) failcase "$name: stderr $err" ;;
    esac

    rm -rf "$l/digest/bounce"
    run "real missing bounce dir" "$bounce" "$l" list "" list-digest-return-9-a=b@x
    expect_status 75
    expect_file "$name" "$t/log" "mail.info|tolva-receipt|tolva-receipt: info: a@b: bounce 9: 
mail.err|tolva-receipt|tolva-receipt: fatal: $l/digest/bounce does not exist"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
