# Reads the console logs of the power-cut boots in order (console.1 ... console.K) and checks
# each cut: boot c delivered bounces until its power was cut, and the listing at the start of
# boot c+1 shows what the disk kept. A bounce stored by an acknowledged run (status 0) must
# be there under a final name, byte for byte; a final name must hold exactly the content that
# some run announced for that directory (a torn file otherwise). A temporary name (D...) is
# not checked, but one that holds exactly a bounce of an acknowledged run, which had left
# that name when it was moved to its final one, has come back: it is counted as returned,
# neither lost nor torn (a file system may bring back a name it had already moved, once the
# final name has been removed and the removal was not yet on disk). The records are described
# in init.sh. The last file's deliveries are not counted: that boot has not been cut yet.
#
# -v from=C prints the lines of cuts C and later only. Ends with the totals:
#   checked=C acknowledged=A lost=L torn=T returned=R broken=B
# where broken counts boots after the first that gave no complete listing.
function rec_ok(n) {
    return $1 == "PC" && NF == n && $NF == "."
}
# say C TEXT: a detail line of cut C; the first five only.
function say(c, text) {
    if (++ndetail[c] <= 5) {
        detail[c] = detail[c] "  " text "\n"
    } else if (ndetail[c] == 6) {
        detail[c] = detail[c] "  ...\n"
    }
}
function check_cut(c,    k, parts, name, key) {
    for (k in final) {
        split(final[k], parts, SUBSEP)
        key = parts[1] SUBSEP parts[3]
        if (!(key in known) || known[key] != parts[2]) {
            if (!(k in torn_seen)) {
                torn_seen[k] = 1
                ntorn[c]++
                split(k, name, SUBSEP)
                say(c, sprintf("torn: %s/%s size %s md5 %s", name[1], name[2], parts[2], parts[3]))
            }
        } else {
            present[key] = 1
        }
    }
    for (k in temp) {
        split(temp[k], parts, SUBSEP)
        key = parts[1] SUBSEP parts[3]
        if (key in everacked && known[key] == parts[2] && !(k in returned_seen)) {
            returned_seen[k] = 1
            nret[c]++
            split(k, name, SUBSEP)
            say(c, sprintf("returned: %s/%s holds bounce %s", name[1], name[2], everacked[key]))
        }
    }
    for (key in acked) {
        if (!(key in present)) {
            nlost[c]++
            split(key, parts, SUBSEP)
            say(c, sprintf("lost: bounce %s in %s (md5 %s)", acked[key], parts[1], parts[2]))
            delete acked[key]
        }
    }
    checked = c
}
FNR == 1 {
    if (boot > 1 && !listed) {
        broken++
    }
    boot++
    listed = 0
    nfiles = 0
    for (k in final) delete final[k]
    for (k in temp) delete temp[k]
    for (k in present) delete present[k]
}
{ sub(/\r$/, "") }
!listed && $2 == "F" && rec_ok(7) {
    nfiles++
    if ($4 ~ /^d/) {
        final[$3 SUBSEP $4] = $3 SUBSEP $5 SUBSEP $6
    } else if ($4 ~ /^D/) {
        temp[$3 SUBSEP $4] = $3 SUBSEP $5 SUBSEP $6
    }
    next
}
!listed && $2 == "L" && rec_ok(4) {
    if ($3 + 0 != nfiles) {
        next
    }
    listed = 1
    if (boot > 1) {
        check_cut(boot - 1)
    }
    next
}
FILENAME == ARGV[ARGC - 1] { next }
$2 == "E" && rec_ok(7) {
    run = $3
    sub(/\.[0-9]+$/, "", run)
    pending[run] = pending[run] " " $4 SUBSEP $6 SUBSEP $3
    known[$4 SUBSEP $6] = $5
    next
}
$2 == "S" && rec_ok(5) {
    runs[boot]++
    if ($4 == "0") {
        n = split(pending[$3], list, " ")
        for (i = 1; i <= n; i++) {
            split(list[i], parts, SUBSEP)
            acked[parts[1] SUBSEP parts[2]] = parts[3]
            everacked[parts[1] SUBSEP parts[2]] = parts[3]
            nack[boot]++
        }
    } else {
        nfail[boot]++
    }
    delete pending[$3]
    next
}
$2 == "X" && rec_ok(4) {
    for (key in acked) {
        split(key, parts, SUBSEP)
        if (parts[1] == $3) {
            delete acked[key]
        }
    }
    next
}
$2 == "M" {
    text = $0
    sub(/^PC M [^ ]* /, "", text)
    say(boot, "run " $3 ": " text)
}
END {
    if (boot > 1 && !listed) {
        broken++
    }
    for (c = 1; c <= checked; c++) {
        a += nack[c]
        l += nlost[c]
        t += ntorn[c]
        r += nret[c]
        if (c < from) {
            continue
        }
        printf "cut %d: runs=%d acknowledged=%d failed=%d lost=%d torn=%d returned=%d\n", c, runs[c], nack[c], nfail[c], nlost[c], ntorn[c], nret[c]
        printf "%s", detail[c]
    }
    printf "checked=%d acknowledged=%d lost=%d torn=%d returned=%d broken=%d\n", checked, a, l, t, r, broken
}
