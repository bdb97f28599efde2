#!/usr/bin/env bash
# The filter service's whole life under the real systemd, polkit and logind, inside a throw-away
# container that boots this machine's own systemd over a volatile root with a private network:
# nothing reaches the host's firewall, units or files. It installs the Debian package as a user
# would, switches the filter on and off through the application's path, upgrades and removes the
# package, and then does the same with scripts/install. Root only; exits 77 (skipped) elsewhere.
#   systemd-suite.sh BUILD_DIR SOURCE_DIR CLIENT PACKAGE
set -uo pipefail

build=$1 source=$2 client=$3 package=$4
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "needs systemd-nspawn (Debian package systemd-container)"
[ -x /usr/lib/systemd/systemd ] || skip "needs systemd"
command -v pkttyagent >/dev/null || skip "needs polkit (pkttyagent)"

started=$SECONDS
work=$(mktemp -d /run/quorvel-suite.XXXXXX)  # root-owned: the bundle's folders must be
machine=quorvel-suite-$$
# The commands run in the container keep this environment: a temporary folder of the host's run
# does not exist there.
unset TMPDIR
nspawn=
failures=0

cleanup() {
  if [ -n "$nspawn" ]; then
    kill "$nspawn" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== [$((SECONDS - started)) s] $*"; }
pass() { echo "   ok: $*"; }
fail() { echo "   FAILED: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

step "packages"
# The package, and the same package one version later for the upgrade.
mkdir -p "$work/share" "$work/usr" "$work/dpkg" "$work/build"
install -m 0755 "$client" "$work/share/"
cp "$package" "$work/share/quorvel.deb"
dpkg-deb -R "$package" "$work/next" &&
  sed -i 's/^Version: .*/&+next/' "$work/next/DEBIAN/control" &&
  dpkg-deb --root-owner-group -Zgzip -b "$work/next" "$work/share/quorvel-next.deb" >/dev/null ||
  { echo "cannot repack $package"; exit 1; }
next_version=$(dpkg-deb -f "$work/share/quorvel-next.deb" Version)
rm -rf "$work/next"
chmod -R go-w "$work"

step "boot"
# Writable overlays over the host's /usr and dpkg database (their changes stay in $work), so that
# the package installs as on a fresh system; the source tree for scripts/install, its build folder
# under an overlay as well (installing writes a manifest there), at the same paths, which the build's
# install rules name. nspawn makes no parent folders for an overlay: a build folder outside the
# source tree gets an empty one.
build_parent=()
case $build/ in
  "$source"/*) ;;
  *) [ "$(dirname "$build")" = / ] || build_parent=(--tmpfs="$(dirname "$build")":mode=0755) ;;
esac
systemd-nspawn --volatile=yes -D / --private-network \
  --bind-ro=/etc/alternatives --bind-ro=/etc/pam.d --bind-ro=/etc/security \
  --bind-ro=/etc/apt --bind-ro=/etc/dpkg \
  --overlay=/usr:"$work/usr":/usr \
  --tmpfs=/var/lib:mode=0755 --overlay=/var/lib/dpkg:"$work/dpkg":/var/lib/dpkg \
  --bind-ro="$source" "${build_parent[@]}" --overlay="$build":"$work/build":"$build" \
  --bind-ro="$work/share:/opt/quorvel-suite" \
  --register=no --keep-unit -q --machine="$machine" -b -- systemd.firstboot=off \
  >"$work/nspawn.log" 2>&1 &
nspawn=$!
leader=
for _ in $(seq 300); do
  leader=$(pgrep -P "$nspawn" | head -1)
  if [ -n "$leader" ]; then
    state=$(nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null)
    case $state in running|degraded) break ;; esac
  fi
  # The machine cannot run the container (no cgroup delegation, a kernel without namespaces):
  # nothing of ours is tested, so it is a skip, said loudly.
  kill -0 "$nspawn" 2>/dev/null || { cat "$work/nspawn.log"; skip "the container did not boot"; }
  sleep 0.2
done
case ${state:-} in running|degraded) ;; *) cat "$work/nspawn.log"; skip "the container did not finish booting" ;; esac
echo "   booted in $((SECONDS - started)) s ($state)"
inside() { nsenter -t "$leader" -a "$@"; }
# A command in a login session of USER on the seat: what polkit and logind count as sitting at
# the machine.
as_seated() {
  local user=$1; shift
  inside systemd-run -q --wait --pipe -p PAMName=login -p User="$user" \
    -p Environment="XDG_SEAT=seat0 XDG_SESSION_CLASS=user XDG_SESSION_TYPE=tty" "$@"
}
# A command inside, quietly (apt, dpkg, scripts/install); its output when it fails.
quietly() {
  inside env DEBIAN_FRONTEND=noninteractive "$@" >"$work/apt.log" 2>&1 || { sed 's/^/   | /' "$work/apt.log"; return 1; }
}
not() { ! "$@"; }
socket=/run/quorvel/Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension
# Any chain of the daemon's, in either family (nf_tables: every Debian kernel).
has_chains() { inside sh -c 'iptables-nft-save; ip6tables-nft-save' 2>/dev/null | grep -q QUORVEL; }
wait_for_filter() {
  for _ in $(seq 50); do
    inside iptables -S QUORVEL >/dev/null 2>&1 && inside test -S "$socket" && return 0
    sleep 0.1
  done
  return 1
}

# Make the throw-away system a fresh one: the host may forbid packages to start services (a
# container image's policy-rc.d), its dpkg overrides name groups only the host has, and it may
# have Quorvel installed itself.
inside sh -c 'rm -f /usr/sbin/policy-rc.d; : >/var/lib/dpkg/statoverride
  if dpkg-query -W -f="\${Status}" quorvel 2>/dev/null | grep -q installed; then dpkg --purge quorvel; fi' >/dev/null

# installed_as_the_system_expects UNIT_DIR RULE_DIR APPLICATIONS_DIR ICONS_DIR
installed_as_the_system_expects() {
  local units=$1 rules=$2 applications=$3 icons=$4
  check "both units verify" inside systemd-analyze verify "$units/quorvel-filter.service" \
    "$units/quorvel-filter-config@enable.service"
  check "the polkit rule in place" inside test -f "$rules/10-quorvel-filter.rules"
  check "the desktop entry in place" inside test -f "$applications/com.tarnwyk.Quorvel.desktop"
  # Every program and file the units and the desktop entry name (not what the service makes as it
  # runs: its configuration and its socket).
  local named
  named=$(inside sh -c "sed -n -e 's|^Documentation=file://||p' \
      -e 's/^Exec[A-Za-z]*=[-+@!:]*//p' '$units/quorvel-filter.service' '$units/quorvel-filter-config@.service' \
      '$applications/com.tarnwyk.Quorvel.desktop'" | tr ' ' '\n' | grep '^/' | grep -v '^/etc/quorvel\|^/run/' | sort -u)
  named+=$'\n'$icons/$(inside sed -n 's/^Icon=//p' "$applications/com.tarnwyk.Quorvel.desktop").svg
  local path missing=
  for path in $named; do inside test -e "$path" || missing+=" $path"; done
  [ -z "$missing" ] || echo "   missing:$missing"
  check "every path they name exists ($(wc -w <<<"$named"))" test -z "$missing"
  check "the bundle is root's and writable by no one else" test -z \
    "$(inside find /opt/Quorvel \( ! -user root -o ! -group root -o -perm /022 \) -print)"
  check "the service stays off" bash -c "! nsenter -t $leader -a systemctl is-enabled -q quorvel-filter.service &&
    ! nsenter -t $leader -a systemctl is-active -q quorvel-filter.service"
}

# nothing_left: no unit, rule, chain, socket or program of Quorvel on the machine, and Alice's
# own state where it was.
nothing_left() {
  check "service stopped" not inside systemctl is-active -q quorvel-filter.service
  check "service gone" test "$(inside systemctl show -p LoadState --value quorvel-filter.service)" = not-found
  check "no unit file or link" test -z "$(inside find /etc/systemd /usr/lib/systemd /usr/local/lib/systemd \
    -name 'quorvel*' 2>/dev/null)"
  check "no polkit rule" test -z "$(inside find /etc/polkit-1 /usr/share/polkit-1 -name '*quorvel*' 2>/dev/null)"
  check "no desktop entry or icon" test -z "$(inside find /usr/share/applications /usr/share/icons \
    /usr/local/share -name 'com.tarnwyk.Quorvel*' 2>/dev/null)"
  check "no chains" not has_chains
  check "no socket" not inside test -e /run/quorvel
  check "no bundle" not inside test -e /opt/Quorvel
  check "Alice's own state stays" inside test -s /home/alice/.local/share/Quorvel/state.json
}

step "the package installs"
check "apt installs it" quietly apt-get install -y /opt/quorvel-suite/quorvel.deb
installed_as_the_system_expects /usr/lib/systemd/system /usr/share/polkit-1/rules.d /usr/share/applications \
  /usr/share/icons/hicolor/scalable/apps

step "a user with a local session, and an administrator's password"
# polkit's default administrator on Debian is root: the agent answers with root's password.
password='Quorvel-suite-1'
inside sh -ec "echo 'root:$password' | chpasswd
               useradd -m alice && echo 'alice:alice-pw-3' | chpasswd
               useradd -m bob && echo 'bob:other-pw-2' | chpasswd"

step "activation with a wrong password"
out=$(as_seated alice /opt/quorvel-suite/quorvel-filter-service-client activate wrong-password 2>&1)
echo "$out" | sed 's/^/   | /'
check "approval asked for" grep -q '^approval-pending$' <<<"$out"
check "a clear failure" grep -q '^failed: ' <<<"$out"
check "service not started" bash -c "! nsenter -t $leader -a systemctl is-active -q quorvel-filter.service"
check "service not enabled" bash -c "! nsenter -t $leader -a systemctl is-enabled -q quorvel-filter.service"
check "no configuration written" bash -c "! nsenter -t $leader -a test -e /etc/quorvel/filter.json"

step "activation with the password"
out=$(as_seated alice /opt/quorvel-suite/quorvel-filter-service-client activate "$password" 2>&1)
echo "$out" | sed 's/^/   | /'
check "approval asked for" grep -q '^approval-pending$' <<<"$out"
check "activated and configured" grep -q '^activated$' <<<"$out"
check "service running" inside systemctl is-active -q quorvel-filter.service
check "configuration enabled" inside grep -q '"enabled":true' /etc/quorvel/filter.json
for _ in $(seq 50); do inside iptables -S QUORVEL >/dev/null 2>&1 && break; sleep 0.1; done
check "chains installed" inside iptables -S QUORVEL
check "socket listening" inside test -S "$socket"

step "the application's policy decides real connections"
# Filtering on and loopback blocked, with curl the one program allowed on it.
inside sh -ec "mkdir -p /home/alice/.local/share/Quorvel
  echo '{\"settings\": {\"blockLoopbackTraffic\": true, \"loopbackWhitelistAppIDs\": [\"/usr/bin/curl\"]},
         \"profiles\": [], \"apps\": [], \"schedules\": [], \"lastFilteringEnabled\": true}' \
    > /home/alice/.local/share/Quorvel/state.json
  chown -R alice /home/alice/.local"
inside systemd-run -q --unit=quorvel-app -p PAMName=login -p User=alice \
  -p Environment="XDG_SEAT=seat0 XDG_SESSION_CLASS=user XDG_SESSION_TYPE=tty QT_QPA_PLATFORM=offscreen" \
  dbus-run-session -- /opt/Quorvel/bin/quorvel
inside systemd-run -q --unit=quorvel-web python3 -m http.server --bind 127.0.0.1 8080 --directory /opt/Quorvel
pushed=
for _ in $(seq 150); do
  if inside journalctl -u quorvel-filter --no-pager | grep -q 'policy updated: filtering on' &&
     inside ss -ltn | grep -q '127.0.0.1:8080'; then pushed=1; break; fi
  sleep 0.1
done
check "the application's policy reached the service" test -n "$pushed"
check "a blocked program cannot connect" bash -c "! nsenter -t $leader -a runuser -u alice -- python3 -c '
import socket; socket.create_connection((\"127.0.0.1\", 8080), timeout=3)' 2>/dev/null"
check "an allowed program can" inside runuser -u alice -- curl -sf -m 5 -o /dev/null http://127.0.0.1:8080/
inside systemctl stop quorvel-app quorvel-web

step "a user without a seat session may not reach the socket"
check "refused" inside runuser -u bob -- python3 -c '
import socket
s = socket.socket(socket.AF_UNIX)
try:
    s.connect("'"$socket"'")
except PermissionError:
    raise SystemExit(0)
raise SystemExit("connected")'

step "an upgrade restarts the running daemon on the new programs"
main_pid() { inside systemctl show -p MainPID --value quorvel-filter.service; }
before=$(main_pid)
check "apt upgrades it" quietly apt-get install -y /opt/quorvel-suite/quorvel-next.deb
check "to the next version" test "$(inside dpkg-query -W -f='${Version}' quorvel)" = "$next_version"
after=$(main_pid)
echo "   daemon $before, then $after"
check "restarted" test "$after" != "$before" -a "$after" != 0
check "still enabled" inside systemctl is-enabled -q quorvel-filter.service
check "configuration kept" inside grep -q '"enabled":true' /etc/quorvel/filter.json
check "chains and socket back" wait_for_filter

step "removal through the application's path"
out=$(as_seated alice /opt/quorvel-suite/quorvel-filter-service-client remove "$password" 2>&1)
echo "$out" | sed 's/^/   | /'
check "removed" grep -q '^removed$' <<<"$out"
check "service stopped" bash -c "! nsenter -t $leader -a systemctl is-active -q quorvel-filter.service"
check "configuration gone" bash -c "! nsenter -t $leader -a test -e /etc/quorvel/filter.json"
check "stopped cleanly" test "$(inside systemctl show -p Result --value quorvel-filter.service)" = success
check "chains gone" not has_chains
check "traffic passes" inside python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
c = socket.create_connection(s.getsockname(), timeout=5); c.sendall(b"x")
a, _ = s.accept(); assert a.recv(1) == b"x"'

step "an update leaves a stopped service stopped"
check "dpkg installs it again" quietly dpkg -i /opt/quorvel-suite/quorvel-next.deb
check "service still stopped" not inside systemctl is-active -q quorvel-filter.service

step "exposure"
# Today's scores; a change that raises one fails here.
declare -A ceiling=([quorvel-filter.service]=2.8 [quorvel-filter-config@enable.service]=0.7)
for unit in "${!ceiling[@]}"; do
  score=$(inside systemd-analyze security --no-pager "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "   $unit exposure $score (ceiling ${ceiling[$unit]})"
  check "$unit exposure" awk -v s="$score" -v c="${ceiling[$unit]}" 'BEGIN { exit !(s != "" && s <= c) }'
done

step "apt remove takes a running filter and all of the package away"
inside systemctl enable -q --now quorvel-filter.service
inside systemctl start quorvel-filter-config@enable.service
check "filter running" wait_for_filter
files=$(inside dpkg-query -L quorvel)
check "apt removes it" quietly apt-get remove -y quorvel
nothing_left
left=$(inside sh -c 'for f; do [ -d "$f" ] || [ ! -e "$f" ] || echo "$f"; done' sh $files)
[ -z "$left" ] || echo "$left" | sed 's/^/   left: /'
check "no file of the package" test -z "$left"
check "the filter configuration stays until purged" inside test -f /etc/quorvel/filter.json
check "dpkg purges it" quietly dpkg --purge quorvel
check "configuration gone" not inside test -e /etc/quorvel
check "no record of the service's links" not inside test -e \
  /var/lib/systemd/deb-systemd-helper-enabled/quorvel-filter.service.dsh-also

step "scripts/install from the source tree"
# It removes the folders it made for its files, and only those: one of them is there before.
inside mkdir -p /usr/local/share/icons
folders() { inside find /usr/local/share /etc/polkit-1 -type d 2>/dev/null | sort; }
folders_before=$(folders)
check "installs" quietly "$source/scripts/install" --build-dir "$build"
installed_as_the_system_expects /etc/systemd/system /etc/polkit-1/rules.d /usr/local/share/applications \
  /usr/local/share/icons/hicolor/scalable/apps
out=$(as_seated alice /opt/quorvel-suite/quorvel-filter-service-client activate "$password" 2>&1)
grep -q '^activated$' <<<"$out" || echo "$out" | sed 's/^/   | /'
check "the application activates the filter" grep -q '^activated$' <<<"$out"
check "filter running" wait_for_filter
before=$(main_pid)
check "installs again" quietly "$source/scripts/install" --build-dir "$build"
after=$(main_pid)
check "and restarts the running daemon" test "$after" != "$before" -a "$after" != 0
check "filter running" wait_for_filter
check "--remove" quietly "$source/scripts/install" --remove
nothing_left
check "the folders it made are gone, the others stay" test "$(folders)" = "$folders_before"
check "configuration gone" not inside test -e /etc/quorvel

step "the daemon"
check "it never failed" not grep -q "quorvel-filter.service: Failed" \
  <<<"$(inside journalctl -u quorvel-filter.service --no-pager)"

echo "== $failures failed, $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
