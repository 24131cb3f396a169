# The cases every transfer agent's end-to-end test runs, sourced by tests/*/e2e.sh (bash)
# after tests/mta/isolate.sh. The agent serves the list "list" at lists.example.org, kept in
# /var/lib/tolva/lists/list and owned by the user "tolva", and runs
# /usr/libexec/tolva-receipt/tolva-receipt-pipe, configured from the files in example/mta/.
#
#   e2e_start SCRIPT PREFIX PACKAGE...   run first by SCRIPT (the agent's e2e.sh, given PREFIX).
#                              Outside the namespaces it checks PREFIX, fetches PACKAGE... into
#                              ISO_WORK/root, copies PREFIX's bin/tolva-receipt,
#                              libexec/tolva-receipt/tolva-receipt-pipe and, where PREFIX has
#                              it, bin/tolva-bounces into ISO_WORK/tolva/usr,
#                              runs SCRIPT again inside new namespaces and exits with its
#                              status (0 with a SKIPPED line when the package cannot be
#                              obtained or the namespaces cannot be made). Inside, it sets up
#                              the private views with syslog, the delivery user and the list.
#                              Inside, the machine's files are read-only, the checkout
#                              (ISO_KEEP) kept in view wherever it is. Around it all, it
#                              lists the machine's mounts, users and groups (iso_listing) and
#                              fails when they changed.
#   smtp_send FROM RCPT        sends the message on standard input to 127.0.0.1:25; the last
#                              reply line read stays in smtp_last (the refusal, on a failure)
#   e2e_cases                  sends and checks the cases: a receipt; an addressed bounce,
#                              stored as sent plus the agent's trace headers; a report with
#                              two failures; a digest bounce; a subscriber box with ', $ and `
#                              (nothing executed); the list name in other case; a 100, failed
#                              for good; a 111, deferred and queued, delivered by a queue run
#                              once the bounce directory is back; no other bounce files; 50
#                              bounces at once into an empty bounce directory; a bounce of
#                              some MiB stored byte for byte. For
#                              each case, e2e_said[RCPT] holds the line the front end prints
#                              to the agent on each delivery to RCPT, in order, one a line
#   e2e_quoted_senders         bounces from "joe"@example.net, "joe smith"@example.net and
#                              joe."smith"@example.net, stored with the Return-Path line
#                              Postfix's unquoted sender gives (run by the agents that take such senders: OpenSMTPD
#                              refuses them at MAIL FROM)
#   e2e_killed N WHERE INJECTION SENDER
#                              a bounce whose front end is killed (see there): deferred,
#                              kept, and stored by the next queue run
#   e2e_end STOP...            checks that syslog received exactly the program's lines and
#                              that nothing was left behind, runs STOP (the agent's stop
#                              command) and prints the summary; status 1 when a check failed
#
# The agent's script defines, before e2e_cases:
#   mta_verdict RCPT   the last verdict for RCPT in the agent's log: sent, deferred, bounced
#   mta_log RCPT       the agent's log lines about RCPT
#   mta_queued RCPT    status 0 when a message for RCPT is in the queue
#   mta_flush          runs the queue now
#   agent_log          the agent's log (shown when a check failed)
#   MTA_TRACE          the header names (an extended regular expression) the agent adds at
#                      the top of a message it delivers, e.g. 'Received'
# and may set
#   MTA_FAIL_SENDER    the sender of the case that fails for good (default: none, a bounce,
#                      which the agent drops; an agent that keeps such a message frozen
#                      names a sender whose mail it delivers locally)
# and may add cases of its own with e2e_expect_syslog PRIORITY TEXT for each program line.

domain=lists.example.org
ldir=/var/lib/tolva/lists/list
deadline_s=60
passed=0 failed=0

ok() {
    passed=$((passed + 1))
    echo "ok: $*"
}
bad() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}
not() { ! "$@"; }
none() { [ -z "$("$@")" ]; } # none COMMAND...: COMMAND prints nothing
logged_for() { mta_log "$1" | grep -qF -- "$2"; } # logged_for RCPT TEXT

die() {
    echo "e2e: fatal: $*" >&2
    exit 1
}

e2e_start() {
    local script=$1 prefix=$2 work dir
    shift 2
    if [ -n "${ISO_WORK:-}" ]; then
        iso_setup mx.example.test "$ISO_WORK/tolva" "$ISO_WORK/root" || die "private namespaces"
        iso_syslog "$ISO_WORK/syslog" || die "syslog receiver"
        e2e_list || die "list directory"
        return
    fi
    if [ -z "$prefix" ] || [ ! -x "$prefix/bin/tolva-receipt" ] ||
        [ ! -x "$prefix/libexec/tolva-receipt/tolva-receipt-pipe" ]; then
        echo "usage: $script PREFIX (with bin/tolva-receipt and libexec/tolva-receipt/tolva-receipt-pipe)" >&2
        exit 2
    fi
    if [ "$(id -u)" != 0 ]; then
        echo "$script: must run as root" >&2
        exit 2
    fi
    if ! iso_permitted; then
        echo "SKIPPED: mount and network namespaces are not permitted here"
        exit 0
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-e2e.XXXXXX") || exit 1
    # shellcheck disable=SC2064
    trap "if [ \"\${TOLVA_E2E_KEEP:-}\" = 1 ]; then echo 'e2e: kept $work'; else rm -rf '$work'; fi" EXIT
    trap 'exit 1' HUP INT TERM
    chmod 755 "$work"
    iso_listing >"$work/machine.before" || die "listing the machine"
    if ! iso_fetch "$work/root" "$@"; then
        echo "SKIPPED: the packages $* cannot be obtained"
        exit 0
    fi
    dir=$work/tolva/usr
    mkdir -p "$dir/bin" "$dir/libexec/tolva-receipt" &&
        cp "$prefix/bin/tolva-receipt" "$dir/bin/" &&
        cp "$prefix/libexec/tolva-receipt/tolva-receipt-pipe" "$dir/libexec/tolva-receipt/" &&
        chmod -R a+rX "$work/tolva" || exit 1
    # The bounce history's program, for the tests that take the stored bounces.
    if [ -x "$prefix/bin/tolva-bounces" ]; then
        cp "$prefix/bin/tolva-bounces" "$dir/bin/" && chmod a+rx "$dir/bin/tolva-bounces" || exit 1
    fi
    local status=0
    ISO_KEEP=$(cd "$(dirname "$script")/../.." && pwd) iso_run "$work" bash "$script" || status=$?
    iso_listing >"$work/machine.after" || die "listing the machine"
    if iso_unchanged "$work/machine.before" "$work/machine.after"; then
        echo "ok: the machine's mounts, users and groups as before"
    else
        echo "FAIL: the machine's mounts, users or groups changed"
        status=1
    fi
    exit "$status"
}

e2e_list() {
    iso_user tolva /var/lib/tolva
    mkdir -p "$ldir/bounce" "$ldir/digest/bounce" || return 1
    echo "$domain" >"$ldir/outhost"
    echo list >"$ldir/outlocal"
    echo list >"$ldir/inlocal"
    chown -R tolva: /var/lib/tolva
}

# ---- SMTP over /dev/tcp ----------------------------------------------------------------------
smtp_reply() { # smtp_reply CODE: reads one (multi-line) reply, wants CODE
    local l
    smtp_last=
    while IFS= read -r -t 20 l <&3; do
        l=${l%$'\r'}
        smtp_last=$l
        case $l in
            "$1 "*) return 0 ;;
            "$1-"*) ;;
            *)
                echo "SMTP: got '$l', want $1" >&2
                return 1
                ;;
        esac
    done
    echo "SMTP: no reply, want $1" >&2
    return 1
}
smtp_cmd() { # smtp_cmd CODE LINE
    printf '%s\r\n' "$2" >&3
    smtp_reply "$1"
}
smtp_send() { # the message on standard input, dot-stuffed, lines ending in CRLF
    local from=$1 rcpt=$2 l s
    exec 3<>/dev/tcp/127.0.0.1/25 || return 1
    if ! { smtp_reply 220 && smtp_cmd 250 "EHLO client.example.test" &&
        smtp_cmd 250 "MAIL FROM:<$from> BODY=8BITMIME" && smtp_cmd 250 "RCPT TO:<$rcpt>" &&
        smtp_cmd 354 "DATA"; }; then
        exec 3>&-
        return 1
    fi
    while IFS= read -r l; do
        case $l in .*) l=.$l ;; esac
        printf '%s\r\n' "$l" >&3
    done
    smtp_cmd 250 "." && smtp_cmd 221 "QUIT"
    s=$?
    exec 3>&-
    return $s
}
smtp_listening() {
    local _
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# ---- verdicts ----------------------------------------------------------------------------------
wait_verdict() { # wait_verdict VERDICT RCPT: until the agent's last verdict for RCPT is VERDICT
    local end=$((SECONDS + deadline_s)) v
    while :; do
        v=$(mta_verdict "$2")
        [ "$v" = "$1" ] && return 0
        if [ $SECONDS -ge $end ]; then
            echo "e2e: $2: verdict '$v' after ${deadline_s}s, want $1" >&2
            return 1
        fi
        sleep 0.2
    done
}

# ---- bounce files: address NUL number NUL "Return-Path: <sender>" newline, then the text -----
bounce_file() { # bounce_file DIR ADDRESS: the file stored for ADDRESS
    local f
    for f in "$1"/d*; do
        [ -f "$f" ] || continue
        if [ "$(head -c $((${#2} + 1)) "$f" | od -An -c | tr -d ' \n')" = \
            "$(printf '%s\0' "$2" | od -An -c | tr -d ' \n')" ]; then
            echo "$f"
            return 0
        fi
    done
    return 1
}
# bounce_added DIR ADDRESS NUMBER SENDER MESSAGE: the file for ADDRESS holds its fields, then
# some text, then MESSAGE (a file) byte for byte; prints that text (what the agent added).
bounce_added() {
    local f
    f=$(bounce_file "$1" "$2") || {
        echo "no bounce file for $2 in $1: $(ls "$1")" >&2
        return 1
    }
    shift
    file_added "$f" "$@"
}
# file_added FILE ADDRESS NUMBER SENDER MESSAGE: as bounce_added, for the bounce file FILE.
file_added() {
    local f=$1 head n size total
    head=$work_tmp/head
    printf '%s\0%s\0Return-Path: <%s>\n' "$2" "$3" "$4" >"$head"
    n=$(wc -c <"$head") size=$(wc -c <"$5") total=$(wc -c <"$f")
    cmp -s -n "$n" "$head" "$f" || {
        echo "$f: fields differ" >&2
        return 1
    }
    if [ "$total" -lt $((n + size)) ] || ! tail -c "$size" "$f" | cmp -s - "$5"; then
        echo "$f: does not end with the message sent" >&2
        return 1
    fi
    tail -c +$((n + 1)) "$f" | head -c $((total - n - size))
}
# bounce_is DIR ADDRESS NUMBER SENDER MESSAGE: as bounce_added, and the agent added only
# header lines named in MTA_TRACE.
bounce_is() {
    bounce_added "$@" >"$work_tmp/added" || return 1
    trace_only "$2" "$work_tmp/added"
}
file_is() { # file_is FILE ADDRESS NUMBER SENDER MESSAGE: as bounce_is, for the file FILE
    file_added "$@" >"$work_tmp/added" || return 1
    trace_only "$2" "$work_tmp/added"
}
trace_only() { # trace_only ADDRESS ADDED: the lines in the file ADDED are trace headers
    if grep -Evq "^(($MTA_TRACE):|[[:space:]])" "$2"; then
        echo "$1: added lines other than $MTA_TRACE: $(cat "$2")" >&2
        return 1
    fi
}
bounce_has() { # bounce_has DIR ADDRESS NUMBER TEXT...: the fields, and each TEXT in the file
    local f t
    f=$(bounce_file "$1" "$2") || {
        echo "no bounce file for $2 in $1: $(ls "$1")" >&2
        return 1
    }
    printf '%s\0%s\0Return-Path: <>\n' "$2" "$3" >"$work_tmp/head"
    cmp -s -n "$(wc -c <"$work_tmp/head")" "$work_tmp/head" "$f" || return 1
    shift 3
    for t in "$@"; do
        grep -qF -- "$t" "$f" || {
            echo "$f lacks '$t'" >&2
            return 1
        }
    done
}

bounce_lacks() { # bounce_lacks DIR ADDRESS TEXT: the bounce file does not hold TEXT
    local f
    f=$(bounce_file "$1" "$2") || return 1
    ! grep -qF -- "$3" "$f"
}

# ---- syslog ----------------------------------------------------------------------------------
expected_syslog=()
e2e_expect_syslog() { expected_syslog+=("mail.$1 $2"); }
declare -A e2e_said=()
e2e_says() { e2e_said[$1]+="tolva-receipt: $2"$'\n'; } # e2e_says RCPT TEXT
# The program's lines received on /dev/log, as "facility.priority text".
syslog_lines() {
    # "<PRI>", a time stamp if the sender gave one, the tag and maybe the process id, the text.
    local l pri text re='^(<[0-9]+>)([A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]{8} )?tolva-receipt(\[[0-9]+\])?: (.*)$'
    while IFS= read -r l; do
        [[ $l =~ $re ]] || continue
        pri=$(iso_pri "${BASH_REMATCH[1]}")
        text=${BASH_REMATCH[4]}
        echo "$pri $text"
    done <"$ISO_WORK/syslog"
}
e2e_syslog_check() {
    local got want
    got=$(syslog_lines | sort)
    want=$(printf '%s\n' "${expected_syslog[@]}" | sort)
    if [ "$got" = "$want" ]; then
        ok "syslog received each of the program's ${#expected_syslog[@]} lines, with facility and priority"
    else
        bad "syslog lines differ (< received, > printed by the program):"
        diff <(echo "$got") <(echo "$want") | grep '^[<>]'
    fi
}

# ---- the cases -------------------------------------------------------------------------------
r_receipt=list-return-receipt@$domain
r_bounce=list-return-123-joe=example.net@$domain
r_report=list-return-77-@$domain
r_digest=list-digest-return-5-dora=example.com@$domain
odd_box="o'k\$HOME\`touch\${IFS}/var/tmp/executed\`"
r_odd=list-return-124-$odd_box=example.net@$domain
r_case=List-return-126-Joe.Case=Example.NET@$domain
r_defer=list-return-125-kim=example.net@$domain
r_badnum=list-return-12x-joe=h@$domain
badnum_fatal="fatal: I don't accept messages at this address (inlocal and/or inhost don't match) (#5.1.1)"

e2e_cases() {
    work_tmp=$ISO_WORK/tmp
    mkdir -p "$work_tmp"
    printf 'Subject: failure notice e2e-badnum\n\nx\n' >"$work_tmp/badnum.eml"

    # A complete message (the agent adds no Date or Message-ID), with lines that start with
    # a dot or are dots alone, a "From " line that no prefix or escape may touch, trailing
    # blanks, a tab and 8-bit bytes, all kept as sent.
    printf '%s\n' 'From: MAILER-DAEMON@remote.example' 'To: list-return-123-joe=example.net@lists.example.org' \
        'Date: Tue, 1 Dec 2026 10:00:00 +0000' 'Message-ID: <e2e-123@remote.example>' \
        'Subject: failure notice e2e-addressed' '' \
        'Your message could not be delivered to joe@example.net.' '.a line that starts with a dot' \
        '.' '..' 'From the start of a line' \
        $'trailing blanks  \t' $'8-bit: caf\xc3\xa9 \xff' '--- The returned message:' 'X-Tlauth: tok123' \
        >"$work_tmp/addressed.eml"

    smtp_send "other-return-42-@$domain" "$r_receipt" <<'EOF' || bad "SMTP receipt"
From: other@lists.example.org
Subject: delivery receipt

Your message 42 arrived.
EOF
    e2e_expect_syslog info "info: other@$domain: receipt 42: "
    e2e_says "$r_receipt" "info: other@$domain: receipt 42: "
    smtp_send "" "$r_bounce" <"$work_tmp/addressed.eml" || bad "SMTP addressed bounce"
    e2e_expect_syslog info "info: joe@example.net: bounce 123: "
    e2e_says "$r_bounce" "info: joe@example.net: bounce 123: "
    smtp_send "" "$r_report" <<'EOF' || bad "SMTP bounce report"
From: MAILER-DAEMON@remote.example
Subject: failure notice e2e-report

Hi. This is the mail delivery system at remote.example.
I could not deliver your message to the following addresses.

<ann@example.com>:
mailbox unavailable

<bob@example.org>:
user unknown

--- Below this line is a copy of the message.

X-Tlauth: tok77
EOF
    e2e_expect_syslog info "info: ann@example.com: bounce 77: "
    e2e_expect_syslog info "info: bob@example.org: bounce 77: "
    e2e_says "$r_report" "info: bob@example.org: bounce 77: "
    smtp_send "" "$r_digest" <<'EOF' || bad "SMTP digest bounce"
Subject: failure notice e2e-digest

dora@example.com: no such user
EOF
    e2e_expect_syslog info "info: dora@example.com: bounce 5: "
    e2e_says "$r_digest" "info: dora@example.com: bounce 5: "
    smtp_send "" "$r_odd" <<'EOF' || bad "SMTP bounce for an odd box"
Subject: failure notice e2e-odd

no such user
EOF
    e2e_expect_syslog info "info: $odd_box@example.net: bounce 124: "
    e2e_says "$r_odd" "info: $odd_box@example.net: bounce 124: "
    # The list name in any case; the subscriber's box and host keep theirs.
    smtp_send "" "$r_case" <<'EOF' || bad "SMTP mixed-case bounce"
Subject: failure notice e2e-case

Joe.Case@Example.NET: no such user
EOF
    e2e_expect_syslog info "info: Joe.Case@Example.NET: bounce 126: "
    e2e_says "$r_case" "info: Joe.Case@Example.NET: bounce 126: "
    smtp_send "${MTA_FAIL_SENDER:-}" "$r_badnum" <"$work_tmp/badnum.eml" || bad "SMTP malformed bounce"
    e2e_expect_syslog err "$badnum_fatal"
    e2e_says "$r_badnum" "$badnum_fatal"

    local r
    for r in "$r_receipt" "$r_bounce" "$r_report" "$r_digest" "$r_odd" "$r_case"; do
        check "$r: sent" wait_verdict sent "$r"
    done
    check "$r_badnum: bounced" wait_verdict bounced "$r_badnum"
    check "the bounce for $r_badnum quotes the program's line" \
        logged_for "$r_badnum" "I don't accept messages at this address"
    check "$r_badnum is not queued" not mta_queued "$r_badnum"

    check "addressed bounce stored as sent, plus only $MTA_TRACE" \
        bounce_is "$ldir/bounce" joe@example.net 123 "" "$work_tmp/addressed.eml"
    check "report: first failure stored" bounce_has "$ldir/bounce" ann@example.com 77 \
        "Subject: failure notice e2e-report" "Hi. This is the mail delivery system" "mailbox unavailable"
    check "report: second failure stored" bounce_has "$ldir/bounce" bob@example.org 77 "user unknown"
    check "digest bounce stored in digest/bounce" bounce_has "$ldir/digest/bounce" dora@example.com 5 \
        "Subject: failure notice e2e-digest"
    check "digest bounce: nothing for it in bounce" not bounce_file "$ldir/bounce" dora@example.com
    check "odd box stored exactly" bounce_has "$ldir/bounce" "$odd_box@example.net" 124 \
        "Subject: failure notice e2e-odd"
    check "nothing in the odd box was executed" [ ! -e /var/tmp/executed ]
    check "list name in other case: stored with the box's case" \
        bounce_has "$ldir/bounce" Joe.Case@Example.NET 126 "Subject: failure notice e2e-case"

    # 111: with the bounce directory gone the delivery is deferred and stays queued; once
    # it is back, a queue run delivers it.
    mv "$ldir/bounce" "$ldir/bounce.away"
    smtp_send "" "$r_defer" <<'EOF' || bad "SMTP deferred bounce"
Subject: failure notice e2e-defer

kim@example.net: mailbox full
EOF
    e2e_expect_syslog info "info: kim@example.net: bounce 125: "
    e2e_expect_syslog err "fatal: $ldir/bounce does not exist"
    e2e_says "$r_defer" "fatal: $ldir/bounce does not exist"
    check "$r_defer: deferred" wait_verdict deferred "$r_defer"
    check "the deferral quotes the program's decisive line" \
        logged_for "$r_defer" "fatal: $ldir/bounce does not exist"
    check "$r_defer stays queued" mta_queued "$r_defer"
    mv "$ldir/bounce.away" "$ldir/bounce"
    mta_flush
    e2e_expect_syslog info "info: kim@example.net: bounce 125: "
    e2e_says "$r_defer" "info: kim@example.net: bounce 125: "
    check "$r_defer: sent after the queue run" wait_verdict sent "$r_defer"
    check "$r_defer: stored after the queue run" bounce_has "$ldir/bounce" kim@example.net 125 \
        "kim@example.net: mailbox full"
    check "$r_defer no longer queued" not mta_queued "$r_defer"

    local n
    n=$(find "$ldir" -type f -path '*bounce/*' | wc -l)
    check "seven bounce files in all ($n)" [ "$n" = 7 ]

    e2e_many_at_once
    e2e_large
}

# smtp_send_busy FROM RCPT FILE: smtp_send of FILE, again while the agent turns the session
# away before taking the message (no connection, or 421: an agent may cap its sessions).
smtp_send_busy() {
    local end=$((SECONDS + deadline_s))
    while :; do
        smtp_last=
        smtp_send "$1" "$2" <"$3" 2>/dev/null && return 0
        case $smtp_last in "" | "421 "*) ;; *) break ;; esac
        [ $SECONDS -lt $end ] || break
        sleep 0.2
    done
    echo "SMTP $2: ${smtp_last:-no connection}" >&2
    return 1
}

# 50 deliveries at once into one bounce directory: each bounce stored once, under a name of
# its own, as sent, with no temporary file left. The store takes at most 50 entries, its own
# temporary files included, so they all fit only into an empty directory: the list's is put
# aside meanwhile, and this one is kept as bounce.many.
many=50
e2e_many_at_once() {
    local i r f pids=() addr want got
    mv "$ldir/bounce" "$ldir/bounce.kept" && mkdir "$ldir/bounce" && chown tolva: "$ldir/bounce" ||
        {
            bad "a fresh bounce directory"
            return
        }
    for ((i = 1; i <= many; i++)); do
        printf '%s\n' 'From: MAILER-DAEMON@remote.example' "To: list-return-$((300 + i))-m$i=example.net@$domain" \
            'Date: Tue, 1 Dec 2026 10:00:00 +0000' "Message-ID: <e2e-many-$i@remote.example>" \
            "Subject: failure notice e2e-many $i" '' "m$i@example.net: mailbox unavailable" \
            >"$work_tmp/many$i.eml"
    done
    for ((i = 1; i <= many; i++)); do
        smtp_send_busy "" "list-return-$((300 + i))-m$i=example.net@$domain" "$work_tmp/many$i.eml" &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || bad "SMTP bounce $((i + 1)) of $many at once"
    done
    local unsent=0
    for ((i = 1; i <= many; i++)); do
        r=list-return-$((300 + i))-m$i=example.net@$domain
        e2e_expect_syslog info "info: m$i@example.net: bounce $((300 + i)): "
        e2e_says "$r" "info: m$i@example.net: bounce $((300 + i)): "
        wait_verdict sent "$r" || unsent=$((unsent + 1))
    done
    check "$many bounces at once: all sent ($unsent not)" [ "$unsent" = 0 ]

    # One file per bounce, found by its own fields: a second store of one bounce, or one
    # over another's name, leaves some address twice or missing.
    got=$(for f in "$ldir/bounce"/*; do
        head -c 100 "$f" | tr '\0' '\n' | head -n 1
    done | sort)
    want=$(for ((i = 1; i <= many; i++)); do echo "m$i@example.net"; done | sort)
    # The stores' start times (the names' first part) show how many ran side by side.
    local busiest
    busiest=$(find "$ldir/bounce" -mindepth 1 -printf '%f\n' | sed 's/^d\([0-9]*\).*/\1/' |
        sort | uniq -c | sort -rn | awk 'NR == 1 { print $1 }')
    check "$many bounces at once: each stored once ($(echo "$got" | grep -c .) files, up to ${busiest:-0} started in one second)" \
        [ "$got" = "$want" ]
    check "$many bounces at once: final names only" \
        none find "$ldir/bounce" -mindepth 1 ! -regex '.*/d[0-9]+\.[0-9]+'
    local same=0
    for f in "$ldir/bounce"/*; do
        addr=$(head -c 100 "$f" | tr '\0' '\n' | head -n 1)
        i=${addr#m}
        i=${i%@*}
        file_is "$f" "$addr" $((300 + i)) "" "$work_tmp/many$i.eml" || same=1
    done
    check "$many bounces at once: each as sent, plus only $MTA_TRACE" [ "$same" = 0 ]
    mv "$ldir/bounce" "$ldir/bounce.many" && mv "$ldir/bounce.kept" "$ldir/bounce" ||
        bad "the list's bounce directory back"
}

# A message of some MiB (Base64 lines, as an attachment comes back) stored byte for byte.
e2e_large() {
    local r=list-return-400-big=example.net@$domain
    {
        printf '%s\n' 'From: MAILER-DAEMON@remote.example' "To: $r" \
            'Date: Tue, 1 Dec 2026 10:00:00 +0000' 'Message-ID: <e2e-large@remote.example>' \
            'Subject: failure notice e2e-large' '' 'big@example.net: message too large'
        head -c $((4 << 20)) /dev/urandom | base64
        echo 'end of e2e-large'
    } >"$work_tmp/large.eml"
    smtp_send_busy "" "$r" "$work_tmp/large.eml" || bad "SMTP large bounce"
    e2e_expect_syslog info "info: big@example.net: bounce 400: "
    e2e_says "$r" "info: big@example.net: bounce 400: "
    check "$r: sent" wait_verdict sent "$r"
    check "large bounce ($(($(wc -c <"$work_tmp/large.eml") >> 10)) KiB) stored as sent, plus only $MTA_TRACE" \
        bounce_is "$ldir/bounce" big@example.net 400 "" "$work_tmp/large.eml"
}

# e2e_quoted_senders: bounces from senders whose local part holds quoted strings, as they
# come in MAIL FROM ("joe"@example.net, "joe smith"@example.net, joe."smith"@example.net).
# The Return-Path line holds the sender as Postfix writes it: the local part unquoted, then
# quoted as a whole only where it needs it.
e2e_quoted_senders() {
    local i r
    local -a from=('"joe"@example.net' '"joe smith"@example.net' 'joe."smith"@example.net')
    local -a path=('joe@example.net' '"joe smith"@example.net' 'joe.smith@example.net')
    for i in "${!from[@]}"; do
        r=list-return-$((130 + i))-q$i=example.net@$domain
        # Complete, so that no agent adds a header of its own but its trace.
        printf '%s\n' 'From: MAILER-DAEMON@remote.example' "To: $r" \
            'Date: Tue, 1 Dec 2026 10:00:00 +0000' "Message-ID: <e2e-quoted-$i@remote.example>" \
            "Subject: failure notice e2e-quoted $i" '' "q$i@example.net: no such user" \
            >"$work_tmp/quoted$i.eml"
        smtp_send "${from[$i]}" "$r" <"$work_tmp/quoted$i.eml" || bad "SMTP bounce from ${from[$i]}"
        e2e_expect_syslog info "info: q$i@example.net: bounce $((130 + i)): "
        e2e_says "$r" "info: q$i@example.net: bounce $((130 + i)): "
    done
    for i in "${!from[@]}"; do
        r=list-return-$((130 + i))-q$i=example.net@$domain
        check "$r: sent" wait_verdict sent "$r"
        check "sender ${from[$i]}: stored with Return-Path: <${path[$i]}>" \
            bounce_is "$ldir/bounce" "q$i@example.net" $((130 + i)) "${path[$i]}" "$work_tmp/quoted$i.eml"
    done
}

# e2e_killed N WHERE INJECTION SENDER: a bounce for kN@example.net (number 140 + N, some
# hundred KiB) whose front end runs under strace with INJECTION (a wrapper bound over it for
# this one delivery, which notes the signals the agent started it with ignored in
# /var/lib/tolva/pipe-wrapper.sigign, as the SigIgn line of /proc), which kills it at a
# chosen call: "read:signal=SIGKILL:when=2" while it
# spools the message, "fsync:signal=SIGKILL:when=1" while it stores the bounce. The agent
# must defer the delivery and keep the message, and the next queue run store it. A store
# cut short leaves its temporary file, as a crash does; the clean-up's part is played here.
e2e_killed() {
    local n=$1 where=$2 inject=$3 from=$4 r=list-return-$((140 + $1))-k$1=example.net@$domain
    local real=/var/lib/tolva/tolva-receipt-pipe.real wrapper=/var/lib/tolva/pipe-wrapper
    local fe=/usr/libexec/tolva-receipt/tolva-receipt-pipe
    if ! command -v strace >/dev/null; then
        echo "SKIPPED: killed $where: strace is not installed"
        return
    fi
    [ -x "$real" ] || { cp "$fe" "$real" &&
        printf '#!/bin/sh\ngrep "^SigIgn:" /proc/$$/status >%s.sigign\nexec strace -f -qq -o /dev/null -e "inject=$(cat %s.inject)" %s "$@"\n' \
            "$wrapper" "$wrapper" "$real" >"$wrapper" && chmod 755 "$wrapper"; } ||
        die "the front end's wrapper"
    echo "$inject" >"$wrapper.inject"
    {
        printf '%s\n' 'From: MAILER-DAEMON@remote.example' "To: $r" \
            'Date: Tue, 1 Dec 2026 10:00:00 +0000' "Message-ID: <e2e-killed-$n@remote.example>" \
            "Subject: failure notice e2e-killed $n" '' "k$n@example.net: no such user"
        head -c 300000 /dev/zero | tr '\0' x | fold -w 76
        echo
    } >"$work_tmp/killed$n.eml"
    mount -n --bind "$wrapper" "$fe" || die "the wrapper bound over the front end"
    smtp_send "$from" "$r" <"$work_tmp/killed$n.eml" || bad "SMTP bounce killed $where"
    check "killed $where: deferred" wait_verdict deferred "$r"
    umount -n "$fe" || die "the wrapper unbound"
    check "killed $where: queued" mta_queued "$r"
    local left
    left=$(find "$ldir/bounce" -mindepth 1 -name 'D*')
    case $inject in
        read:*) check "killed $where: no temporary file" test -z "$left" ;;
        *)
            check "killed $where: its temporary file left" test "$(echo "$left" | grep -c .)" = 1
            [ -z "$left" ] || rm -f $left
            e2e_expect_syslog info "info: k$n@example.net: bounce $((140 + n)): "
            ;;
    esac
    e2e_expect_syslog info "info: k$n@example.net: bounce $((140 + n)): "
    mta_flush
    check "killed $where: sent after the queue run" wait_verdict sent "$r"
    check "killed $where: stored after the queue run" \
        bounce_is "$ldir/bounce" "k$n@example.net" $((140 + n)) "$from" "$work_tmp/killed$n.eml"
}

e2e_leftovers() {
    check "no temporary files left in the list directory" \
        none find "$ldir" -name "D*"
    check "no files of the delivery user left in /tmp" \
        none find /tmp /var/tmp -maxdepth 1 -user tolva
}

e2e_end() { # e2e_end STOP...: the final checks, the agent's log on a failure, STOP, the summary
    e2e_syslog_check
    e2e_leftovers
    if [ "$failed" -ne 0 ]; then
        echo "---- the agent's log"
        agent_log | tail -40
    fi
    "$@" >/dev/null 2>&1
    echo "e2e: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
