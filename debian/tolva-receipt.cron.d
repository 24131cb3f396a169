# Takes the stored bounces of every list under /var/lib/tolva/lists every 5 minutes, as the
# lists' owner tolva, on systems without systemd; where systemd runs, tolva-bounces.timer
# does this instead. See tolva-bounces(1). The history's directory must exist and belong to
# tolva: install -d -o tolva -g tolva -m 750 /var/lib/tolva/bounces
*/5 * * * * tolva [ -d /run/systemd/system ] || [ ! -d /var/lib/tolva/lists ] || /usr/bin/find /var/lib/tolva/lists -mindepth 1 -maxdepth 1 -type d -exec /usr/bin/tolva-bounces take --db /var/lib/tolva/bounces/history.db {} + >/dev/null
