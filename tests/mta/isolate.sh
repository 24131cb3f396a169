# Private transfer-agent instances for end-to-end tests, sourced by tests/*/e2e.sh (bash).
#
# An agent is taken from its Debian package (apt-get download + dpkg -x, never installed) and
# run in fresh mount, network, UTS and PID namespaces, so that nothing outside sees it: the
# loopback device is the only network, 127.0.0.1:25 is free whatever listens on the
# machine's port 25, and every process started inside ends with the namespace. Inside, the
# machine's /usr, /etc, /run, /tmp, /var and /dev are replaced by private views:
#   /usr  overlay of the test's own files (its installed programs), then the extracted
#         packages, then the machine's /usr; changes go to the work directory;
#   /etc  a private copy (users and groups are added there only);
#   /run  an empty tmpfs with /run/lock, which /var/run and /var/lock lead to (pid files,
#         control sockets);
#   /tmp  an empty tmpfs; the work directory, when it lies below /tmp or /run, stays at its
#         path;
#   /var  writable overlay whose changes go to the work directory (queues, list directory);
#   /dev  a private tmpfs with the usual device nodes and the test's own /dev/log.
# The checkout (ISO_KEEP) stays in view at its own path, read-only, wherever it lies (in one
# of these views too: a clone in /var/tmp, /usr/local/src or /tmp). Every other mount is
# made read-only inside, so that a write to the machine's files fails where it happens;
# iso_writable checks that nothing else is open.
# What read-only mounts leave open, the machine's mounts, users and groups, iso_listing and
# iso_unchanged check around each run. Other processes of the machine may write in its
# /tmp and /run all the while: neither is listed, and neither is reachable inside.
#
# Outside the namespaces (network needed):
#   iso_fetch ROOT PKG...      downloads PKG... and the library packages they depend on that
#                              the machine lacks, and extracts them all into ROOT (a /-like tree,
#                              /lib, /bin and /sbin merged into ROOT/usr); runs apt-get update
#                              once when a download fails. Status 1 when a package cannot be
#                              obtained.
#   iso_permitted              status 0 when the namespaces can be made here.
#   iso_run WORK CMD...        runs CMD inside new namespaces, with ISO_WORK=WORK in the
#                              environment (and ISO_KEEP, a directory to keep in view, if
#                              set); returns CMD's status.
#   iso_listing                prints the state of the machine that a run must leave as it
#                              found it (see there).
#   iso_unchanged BEFORE AFTER status 0 when two listings are the same; else prints the
#                              difference.
# Inside (CMD, as root):
#   iso_setup HOSTNAME USRDIR...   loopback up, host name, private /etc (HOSTNAME in
#                              /etc/hosts), /run, /tmp, /var and /dev; USRDIR... (each a
#                              tree holding usr/) laid over /usr, the first one on top;
#                              every other mount read-only.
#   iso_writable               prints each writable mount point that is not one of the
#                              private views (none, after iso_setup).
#   iso_user NAME [HOME]       adds a system user and its group to the private /etc, unless
#                              the machine has that user.
#   iso_syslog FILE            receives datagrams on /dev/log and appends each, as sent
#                              ("<PRI>" first), as one line to FILE; returns once it listens.
#   iso_pri LINE               prints a received line's "facility.priority" (e.g. mail.info).

iso_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# iso_lib_depends DEB...: the library packages (lib*) the .deb files depend on, the first of
# each set of alternatives, one a line.
iso_lib_depends() {
    local deb
    for deb in "$@"; do
        dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/ //g'
    done | grep '^lib' | sort -u
}

iso_fetch() {
    local root=$1 debs=$1/.debs p d updated=
    shift
    # dpkg-deb's scratch directories too go to the work directory, not to the machine's /tmp.
    local -x TMPDIR=$root/.tmp
    mkdir -p "$debs" "$TMPDIR" || return 1
    # In rounds: the packages, then the libraries they need that the machine lacks, then
    # those the libraries need, until nothing is missing.
    local want=("$@") seen=" "
    while [ ${#want[@]} -gt 0 ]; do
        for p in "${want[@]}"; do seen="$seen$p "; done
        if ! (cd "$debs" && apt-get download -q "${want[@]}" >/dev/null 2>&1); then
            # A fresh machine may have no package lists yet, an old one lists versions
            # that are gone.
            [ -z "$updated" ] || return 1
            updated=1
            apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null 2>&1 || return 1
            (cd "$debs" && apt-get download -q "${want[@]}" >/dev/null 2>&1) || return 1
        fi
        want=()
        for d in $(iso_lib_depends "$debs"/*.deb); do
            case $seen in *" $d "*) continue ;; esac
            iso_installed "$d" || want+=("$d")
        done
    done
    for d in "$debs"/*.deb; do
        dpkg -x "$d" "$root" || return 1
    done
    for d in lib lib64 bin sbin; do
        if [ -d "$root/$d" ] && [ ! -L "$root/$d" ]; then
            mkdir -p "$root/usr/$d" && cp -a "$root/$d/." "$root/usr/$d/" && rm -rf "${root:?}/$d"
        fi
    done
}

iso_unshare=(unshare --mount --net --uts --pid --fork --kill-child --mount-proc --propagation private)

iso_permitted() { "${iso_unshare[@]}" sh -c 'mount -n -t tmpfs none /mnt' >/dev/null 2>&1; }

iso_run() {
    local work=$1
    shift
    ISO_WORK=$work "${iso_unshare[@]}" "$@"
}

# iso_private_dir DIR MODE: an empty tmpfs over DIR. It is made aside and moved into place,
# so that the work directory, when it lies below DIR, is bound back to its own path first.
# No mount here records itself in the mount table's helper file (-n): until /run is private,
# that is the machine's /run/mount/utab, which a move would rewrite.
iso_private_dir() {
    local dir=$1 stage work rel
    stage=$ISO_WORK/private${dir//\//.}
    mkdir -p "$stage" && mount -n -t tmpfs -o "mode=$2" private "$stage" || return 1
    work=$(readlink -f "$ISO_WORK") || return 1
    case $work in
        "$dir"/*)
            rel=${work#"$dir"/}
            mkdir -p "$stage/$rel" && mount -n --bind "$work" "$stage/$rel" || return 1
            ;;
    esac
    mount -n --move "$stage" "$dir"
}

# The checkout (ISO_KEEP) stays in view at its own path wherever it lies, read-only, also
# below the private views (a clone in /var/tmp, /usr/local/src, /etc or /tmp): before the
# views are made, iso_keep_aside opens it; once they are made, iso_keep_back binds what it
# opened over its path in them (-c: the descriptor's directory itself, not the path it
# names, which by then leads into the views), then the work directory (when it lies inside
# the checkout) back over that.
iso_keep= iso_keep_fd=
iso_keep_aside() {
    iso_keep=
    [ -n "${ISO_KEEP:-}" ] || return 0
    iso_keep=$(readlink -f "$ISO_KEEP") && [ -d "$iso_keep" ] || return 1
    exec {iso_keep_fd}<"$iso_keep"
}
iso_keep_back() {
    [ -n "$iso_keep" ] || return 0
    mkdir -p "$iso_keep" && mount -n -c --bind "/proc/self/fd/$iso_keep_fd" "$iso_keep" || return 1
    exec {iso_keep_fd}<&-
    local w
    w=$(readlink -f "$ISO_WORK")
    case $w in "$iso_keep"/*) mount -n --bind "$w" "$w" || return 1 ;; esac
}

# The mount points inside, one a line (mountinfo's octal escapes undone).
iso_mount_points() {
    local id parent dev root mp rest
    while read -r id parent dev root mp rest; do
        printf '%b\n' "$mp"
    done </proc/self/mountinfo
}

# The private views and what lies below them, which stay writable; the work directory wherever
# it is (bound on itself when it is under none of them). The machine's mounts below /etc,
# /usr and /var are hidden by the views.
iso_private_mount() {
    local w
    w=$(readlink -f "$ISO_WORK")
    case $1 in
        /run | /run/* | /tmp | /tmp/* | /etc | /etc/* | /usr | /usr/* | /var | /var/* | /dev | /dev/* | \
            /proc | /proc/* | "$w") return 0 ;;
    esac
    return 1
}

# iso_open_mounts: the mounts that a path outside the private views leads to and that are
# writable, one a line (a mount hidden under another is reached through that one; of mounts
# stacked on one path, findmnt lists the top one last).
iso_open_mounts() {
    local mp top
    while read -r mp; do
        top=$(findmnt -n -o TARGET -T "$mp" | tail -n 1)
        iso_private_mount "$top" && continue
        case ,$(findmnt -n -o OPTIONS -T "$mp" | tail -n 1), in *,ro,*) continue ;; esac
        echo "$top"
    done < <(iso_mount_points) | LC_ALL=C sort -u
}

iso_writable() {
    iso_open_mounts
    # The checkout stays in view read-only, wherever it is.
    if [ -n "${ISO_KEEP:-}" ]; then
        case ,$(findmnt -n -o OPTIONS -T "$ISO_KEEP" | tail -n 1), in
            *,ro,*) ;;
            *) echo "$ISO_KEEP" ;;
        esac
    fi
    return 0
}

# Every mount but the private views read-only, in this namespace only: a bind remount changes
# the flag of this namespace's copy of the mount, never the machine's. The checkout's bind is
# made read-only too.
iso_readonly() {
    local mp
    # The kernel's settings in /proc/sys too, through a bind of that directory on itself.
    mount --bind /proc/sys /proc/sys && mount -o remount,bind,ro /proc/sys || return 1
    while read -r mp; do
        mount -o remount,bind,ro "$mp" || return 1
    done < <(iso_open_mounts)
    if [ -n "$iso_keep" ]; then
        mount -o remount,bind,ro "$iso_keep" || return 1
    fi
}

iso_setup() {
    local host=$1 w=$ISO_WORK lower='' d n
    shift
    ip link set lo up || return 1
    hostname "$host" || return 1
    iso_keep_aside || return 1

    # First, before anything else is mounted: what agents (and mount itself) write outside
    # their queues, pid files and control sockets in /run (also as /var/run and /var/lock,
    # links that the /var overlay keeps), and scratch files in /tmp.
    iso_private_dir /run 755 && mkdir -m 1777 /run/lock && ln -s /dev/shm /run/shm || return 1
    iso_private_dir /tmp 1777 || return 1

    # A checkout below /etc is hidden while /etc is copied: it comes back from aside.
    case $iso_keep in
        /etc/*) mount -n -t tmpfs -o mode=755 hidden "$iso_keep" || return 1 ;;
    esac
    cp -a /etc "$w/etc" || return 1
    case $iso_keep in /etc/*) umount -n "$iso_keep" || return 1 ;; esac
    mount --bind "$w/etc" /etc || return 1
    printf '127.0.0.1\t%s localhost\n::1\tlocalhost\n' "$host" >/etc/hosts
    echo "$host" >/etc/hostname
    sed -i "s/^hosts:.*/hosts: files/" /etc/nsswitch.conf

    for d in "$@"; do lower=$lower$d/usr:; done
    mkdir -p "$w/usr.up" "$w/usr.wk" &&
        mount -t overlay overlay -o "lowerdir=${lower}/usr,upperdir=$w/usr.up,workdir=$w/usr.wk" /usr ||
        return 1

    mkdir -p "$w/var.up" "$w/var.wk" &&
        mount -t overlay overlay -o "lowerdir=/var,upperdir=$w/var.up,workdir=$w/var.wk" /var ||
        return 1

    mkdir -p "$w/dev" && mount -t tmpfs -o mode=755 devtmp "$w/dev" || return 1
    for n in null zero full random urandom tty; do
        [ -e "/dev/$n" ] || continue
        touch "$w/dev/$n" && mount --bind "/dev/$n" "$w/dev/$n" || return 1
    done
    ln -s /proc/self/fd "$w/dev/fd"
    ln -s fd/0 "$w/dev/stdin"
    ln -s fd/1 "$w/dev/stdout"
    ln -s fd/2 "$w/dev/stderr"
    mkdir -p "$w/dev/shm" "$w/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$w/dev/shm" || return 1
    mount --move "$w/dev" /dev || return 1
    iso_keep_back || return 1

    # The work directory, when no private view holds it, as a mount of its own, writable.
    local wr
    wr=$(readlink -f "$w")
    mountpoint -q "$wr" || mount --bind "$wr" "$wr" || return 1
    iso_readonly || return 1
    local open
    open=$(iso_writable)
    [ -z "$open" ] || {
        printf 'writable outside the private views: %s\n' $open >&2
        return 1
    }
}

iso_user() {
    local name=$1 home=${2:-/nonexistent} id=900
    grep -q "^$name:" /etc/passwd && return 0 # the machine's own, kept
    while cut -d: -f3 /etc/passwd | grep -qx "$id" || cut -d: -f3 /etc/group | grep -qx "$id"; do
        id=$((id + 1))
    done
    grep -q "^$name:" /etc/group || echo "$name:x:$id:" >>/etc/group
    local gid
    gid=$(grep "^$name:" /etc/group | cut -d: -f3)
    echo "$name:x:$id:$gid::$home:/usr/sbin/nologin" >>/etc/passwd
    [ ! -e /etc/shadow ] || echo "$name:*:19000:0:99999:7:::" >>/etc/shadow
}

iso_syslog() {
    local file=$1 _
    : >"$file"
    perl -MIO::Socket::UNIX -MIO::Handle -e '
        my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM(), Local => "/dev/log") or die "/dev/log: $!\n";
        chmod 0666, "/dev/log";
        open(my $f, ">>", $ARGV[0]) or die "$ARGV[0]: $!\n";
        $f->autoflush(1);
        my $m;
        while (defined $s->recv($m, 65536)) { $m =~ s/\n+\z//; $m =~ s/\n/ /g; print $f "$m\n"; }
    ' "$file" &
    for _ in $(seq 100); do
        [ -S /dev/log ] && return 0
        sleep 0.05
    done
    return 1
}

iso_pri() {
    local p=${1#<}
    p=${p%%>*}
    local fac=(kern user mail daemon auth syslog lpr news uucp cron authpriv ftp)
    local pri=(emerg alert crit err warning notice info debug)
    echo "${fac[$((p / 8))]:-local}.${pri[$((p % 8))]}"
}

# ---- the machine as the test found it ------------------------------------------------------
# iso_listing: what a run could still change although the machine's files are read-only
# inside its namespaces: the machine's mount points, users and groups.
iso_listing() {
    echo "---- mounts"
    awk '{ print $5, $9 }' /proc/self/mountinfo | LC_ALL=C sort
    echo "---- users"
    getent passwd
    echo "---- groups"
    getent group
}

iso_unchanged() {
    cmp -s "$1" "$2" && return 0
    echo "the machine changed (< before the test, > after it):"
    diff "$1" "$2" | grep '^[<>]' | head -50
    return 1
}
