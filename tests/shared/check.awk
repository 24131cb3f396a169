# Reads the record of rounds.sh and counts, over every round:
#   acknowledged  runs that ended with status 0
#   failed        runs that ended otherwise
#   lost          acknowledged runs whose bounce no final name holds byte for byte
#   duplicated    acknowledged runs whose bounce two or more final names hold
#   torn          final names whose content is no run's bounce (a partial or mixed file)
#   wrongly       runs that did not end with 0 but whose bounce a final name holds
#   temporary     temporary files (D...) left behind
# and prints one line of these; the status is 1 when any of lost, duplicated, torn or
# wrongly is not 0.
$1 == "E" { want[$2 " " $3] = $4; owner[$2 " " $4] = $3; next }
$1 == "S" { status[$2 " " $3] = $4; next }
$1 == "F" {
    if ($3 ~ /^D/) { temporary++; next }
    held[$2 " " $4]++
    if (!(($2 " " $4) in owner)) torn++
    next
}
END {
    for (k in want) {
        split(k, p, " ")
        c = held[p[1] " " want[k]] + 0
        runs++
        if (status[k] == "0") {
            acknowledged++
            if (c == 0) lost++
            if (c > 1) duplicated++
        } else {
            failed++
            if (c > 0) wrongly++
        }
    }
    printf "runs %d, acknowledged %d, failed %d, lost %d, torn %d, duplicated %d, wrongly %d, temporary %d\n",
        runs, acknowledged, failed, lost, torn, duplicated, wrongly, temporary
    exit (lost + duplicated + torn + wrongly > 0)
}
