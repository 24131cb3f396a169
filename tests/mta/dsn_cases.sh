# The agent's own delivery status notification at the list's report address, sourced by
# tests/*/e2e.sh (bash) after tests/mta/cases.sh and run after e2e_cases:
#
#   dsn_cases SUBMIT NOSUCH    SUBMIT FROM RCPT submits the message on standard input to the
#                              agent, which must fail it for good at delivery and return its
#                              own notification to FROM; NOSUCH is such an address, local
#                              and without a mailbox. A message from list-return-31-@ to
#                              NOSUCH, without the control file dsn: its notification ends as
#                              a trash address and nothing is stored. Then one from
#                              list-return-32-@ with the file: NOSUCH is recorded and stored
#                              with the notification's header, its status group and the
#                              returned message's header, without the returned message's
#                              body. The file is removed again.

dsn_cases() {
    local submit=$1 nosuch=$2 r_off=list-return-31-@$domain r_on=list-return-32-@$domain n0 n1
    n0=$(find "$ldir" -type f -path '*bounce/*' | wc -l)

    printf 'From: %s\nSubject: e2e-dsn-off\n\nto nobody\n' "$r_off" |
        "$submit" "$r_off" "$nosuch" || bad "submission to $nosuch (no dsn file)"
    e2e_expect_syslog info "info: trash address"
    check "$r_off: the agent's notification delivered" wait_verdict sent "$r_off"
    n1=$(find "$ldir" -type f -path '*bounce/*' | wc -l)
    check "without the dsn file the notification is trash: nothing stored ($n0, $n1)" \
        [ "$n1" = "$n0" ]

    install -o tolva -m 644 /dev/null "$ldir/dsn"
    printf 'From: %s\nSubject: e2e-dsn-on\n\nto nobody\n' "$r_on" |
        "$submit" "$r_on" "$nosuch" || bad "submission to $nosuch (dsn file)"
    e2e_expect_syslog info "info: $nosuch: bounce 32: "
    check "$r_on: the agent's notification delivered" wait_verdict sent "$r_on"
    check "with the dsn file: $nosuch stored with its status group and the returned header" \
        bounce_has "$ldir/bounce" "$nosuch" 32 "Action: failed" "Subject: e2e-dsn-on"
    check "with the dsn file: the returned message's body is not stored" \
        bounce_lacks "$ldir/bounce" "$nosuch" "to nobody"
    rm -f "$ldir/dsn"
}
