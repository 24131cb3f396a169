#!/bin/bash
# One transfer agent as a user gets it in a chroot or container without systemd: installed
# from its Debian package without a terminal (as a script does), set up by the README's
# recipe (the user and the list directory, the configuration from example/mta/, the steps
# for a fresh install) and started, sent a receipt and checked, as the README's commands for
# a machine without systemd say, taken from README.md as written; then stopped and purged,
# with the user, the list and /etc/mailname, so that the next agent starts from the same
# state. The front end is the installed package's.
#
# usage: agents.sh postfix|exim|opensmtpd   (as root, from the checkout, in the chroot; in
#        network and PID namespaces of its own, whose loopback is the only network, and
#        with the packages already downloaded: tests/debian/run.sh runs it so)
set -euo pipefail
agent=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
readme=$repo/README.md
examples=$repo/example/mta
# shellcheck source=tests/debian/readme.sh
. "$here/readme.sh"

# block TITLE N: the README's block, which must be there.
block() {
    local b
    b=$(readme_block "$readme" "$1" "$2")
    [ -n "$b" ] || { echo "$0: no block $2 in the README's section $1" >&2; exit 2; }
    printf '%s\n' "$b"
}
# run_check TEXT: runs the block's lines but its last, then its last (the check of the
# delivery) until it passes, for 30 s at most.
run_check() {
    local body last i
    body=$(printf '%s\n' "$1" | sed '$d')
    last=$(printf '%s\n' "$1" | tail -n 1)
    printf '%s\n' "$1" | sed 's/^/   $ /'
    bash -euo pipefail -c "$body"
    for i in $(seq 30); do
        if bash -c "$last"; then return 0; fi
        sleep 1
    done
    echo "$0: $agent: the receipt was not delivered" >&2
    return 1
}

export LC_ALL=C.UTF-8
install() {
    apt-get install -y -q --no-install-recommends "$@" </dev/null >/tmp/agent-install.log 2>&1 ||
        { cat /tmp/agent-install.log >&2; exit 1; }
    rm -f /tmp/agent-install.log
    if [ ! -e /etc/mailname ]; then
        echo "$agent installed: no /etc/mailname"
    else
        echo "$agent installed: /etc/mailname: \"$(cat /etc/mailname)\""
    fi
}
users=$(block "Transfer agents" 1)

case $agent in
postfix)
    install postfix
    bash -euo pipefail -c "$users"
    cp "$examples/postfix-tolva-receipt.regexp" /etc/postfix/tolva-receipt.regexp
    cat "$examples/postfix-main.cf" >>/etc/postfix/main.cf
    cat "$examples/postfix-master.cf" >>/etc/postfix/master.cf
    bash -euo pipefail -c "$(block Postfix 1)"
    run_check "$(block Postfix 3)"
    postfix stop
    ;;
exim)
    install exim4
    bash -euo pipefail -c "$users"
    sed -i "s/^dc_other_hostnames='\(.\+\)'/dc_other_hostnames='\1:lists.example.org'/;
            s/^dc_other_hostnames=''/dc_other_hostnames='lists.example.org'/" \
        /etc/exim4/update-exim4.conf.conf
    # The router after "begin routers", the transport after "begin transports", as the
    # pieces of example/mta/exim4.conf.
    awk -v conf="$examples/exim4.conf" '
        BEGIN { while ((getline l < conf) > 0) { if (l ~ /^tolva_list_pipe:/) part = 2
                                                 else if (l ~ /^tolva_list:/) part = 1
                                                 if (part && l !~ /^ *#/) text[part] = text[part] l "\n" } }
        { print }
        /^begin routers/ { printf "\n%s\n", text[1] }
        /^begin transports/ { printf "\n%s\n", text[2] }
    ' /etc/exim4/exim4.conf.template >/etc/exim4/exim4.conf.template.new
    mv /etc/exim4/exim4.conf.template.new /etc/exim4/exim4.conf.template
    run_check "$(block "Exim 4" 3)"
    kill "$(cat /run/exim4/exim.pid)"
    ;;
opensmtpd)
    install opensmtpd ca-certificates
    bash -euo pipefail -c "$users"
    # The list's lines before the first match.
    awk -v conf="$examples/smtpd.conf" '
        /^match/ && !done { while ((getline l < conf) > 0) if (l !~ /^#/) print l; done = 1 }
        { print }
    ' /etc/smtpd.conf >/etc/smtpd.conf.new && mv /etc/smtpd.conf.new /etc/smtpd.conf
    # The smtpd in the foreground that the README starts ends with the namespaces.
    run_check "$(block OpenSMTPD 1)"
    ;;
*)
    echo "usage: $0 postfix|exim|opensmtpd" >&2
    exit 2
    ;;
esac
apt-get purge -y -q "$(case $agent in exim) echo 'exim4*' ;; *) echo "$agent" ;; esac)" </dev/null \
    >/dev/null 2>&1
userdel tolva
rm -rf /var/lib/tolva /etc/mailname
echo "$agent: installed, started and delivered as the README says"
