#!/usr/bin/env bash
# The filter service's whole life under the real systemd, polkit and logind, inside a throw-away
# container that boots this machine's own systemd over a volatile root with a private network:
# nothing reaches the host's firewall, units or files. Root only; exits 77 (skipped) elsewhere.
#   systemd-suite.sh BUILD_DIR SOURCE_DIR CLIENT
set -uo pipefail

build=$1 source=$2 client=$3
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "needs systemd-nspawn (Debian package systemd-container)"
[ -x /usr/lib/systemd/systemd ] || skip "needs systemd"
command -v pkttyagent >/dev/null || skip "needs polkit (pkttyagent)"

started=$SECONDS
work=$(mktemp -d /run/quorvel-suite.XXXXXX)  # root-owned: the bundle's folders must be
machine=quorvel-suite-$$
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

step "bundle"
cmake --install "$build" --prefix "$work/bundle" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mkdir -p "$work/tools" && install -m 0755 "$client" "$work/tools/"
chmod -R go-w "$work"

step "boot"
systemd-nspawn --volatile=yes -D / --private-network \
  --bind-ro=/etc/alternatives --bind-ro=/etc/pam.d --bind-ro=/etc/security \
  --bind-ro="$work/bundle:/opt/Quorvel" --bind-ro="$work/tools:/opt/quorvel-suite" \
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

step "units installed as the README says"
# The README's own commands, as written (run as root here, so without sudo).
readme_step=$(awk '/^2\. Make the units known/{on=1; next} on && /^   The rules make polkit/{exit} on' "$source/README.md" |
  sed -n 's/^ \{7\}//p' | sed 's/^sudo //; s/\\$/\\/')
echo "$readme_step" | sed 's/^/   | /'
check "README's install step" inside sh -ec "$readme_step"
check "both units verify" inside systemd-analyze verify /etc/systemd/system/quorvel-filter.service \
  /etc/systemd/system/quorvel-filter-config@enable.service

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
check "socket listening" inside test -S /run/quorvel/Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension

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
    s.connect("/run/quorvel/Q4N7XB2LT8.com.tarnwyk.Quorvel.FilterExtension")
except PermissionError:
    raise SystemExit(0)
raise SystemExit("connected")'

step "removal through the application's path"
out=$(as_seated alice /opt/quorvel-suite/quorvel-filter-service-client remove "$password" 2>&1)
echo "$out" | sed 's/^/   | /'
check "removed" grep -q '^removed$' <<<"$out"
check "service stopped" bash -c "! nsenter -t $leader -a systemctl is-active -q quorvel-filter.service"
check "configuration gone" bash -c "! nsenter -t $leader -a test -e /etc/quorvel/filter.json"
check "chains gone" bash -c "! nsenter -t $leader -a iptables -S QUORVEL >/dev/null 2>&1"
check "traffic passes" inside python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
c = socket.create_connection(s.getsockname(), timeout=5); c.sendall(b"x")
a, _ = s.accept(); assert a.recv(1) == b"x"'

step "exposure"
# Today's scores; a change that raises one fails here.
declare -A ceiling=([quorvel-filter.service]=2.8 [quorvel-filter-config@enable.service]=0.7)
for unit in "${!ceiling[@]}"; do
  score=$(inside systemd-analyze security --no-pager "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "   $unit exposure $score (ceiling ${ceiling[$unit]})"
  check "$unit exposure" awk -v s="$score" -v c="${ceiling[$unit]}" 'BEGIN { exit !(s != "" && s <= c) }'
done

echo "== $failures failed, $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
