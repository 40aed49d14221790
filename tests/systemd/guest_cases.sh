#!/bin/bash
# Runs inside the guest that unit_boot.sh boots, as root under systemd: the
# logger's unit as the package installed it, case by case. One line a
# finding on the console: PASS, FAIL, and ALL CASES PASSED at the end.
echo "INFO $(systemctl --version | head -n 1)"
failed=0
pass() { echo "PASS $*"; }
bad() { echo "FAIL $*"; failed=1; }
wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.3; done
}
lines() { wc -l 2>/dev/null <"/var/lib/ostrel/$1.csv" || echo 0; }
grows() { local before; before=$(lines "$1"); wait_for 15 bash -c "[ \$(wc -l < /var/lib/ostrel/$1.csv) -gt $before ]"; }
# The simulator on a pseudo-terminal that the unit's dialout group may open.
sim() {
  /usr/local/bin/ostrel-sim --link "/dev/$1" >/dev/null 2>&1 &
  wait_for 10 test -e "/dev/$1" || { bad "no simulator at /dev/$1"; return; }
  local pts; pts=$(readlink -f "/dev/$1"); chgrp dialout "$pts"; chmod 660 "$pts"
}
unit() { echo "ostrel-logger@$1.service"; }
starts() {  # what, instance
  systemctl start "$(unit "$2")"
  if wait_for 20 bash -c "[ \$(wc -l 2>/dev/null < /var/lib/ostrel/$2.csv || echo 0) -ge 4 ]"; then
    pass "$1: the unit records"
  else
    bad "$1: nothing recorded"
    systemctl status --no-pager "$(unit "$2")" | tail -n 12
    journalctl --no-pager -u "$(unit "$2")" | tail -n 12
  fi
  [ "$(systemctl is-active "$(unit "$2")")" = active ] || bad "$1: not active"
}
stops() {
  systemctl stop "$(unit "$1")"
  [ "$(systemctl show -p Result --value "$(unit "$1")")" = success ] && pass "$1: a clean stop" ||
    bad "$1: stop result $(systemctl show -p Result --value "$(unit "$1")")"
}
broker() {  # port, config lines...
  local port=$1; shift
  printf 'listener %s 127.0.0.1\n' "$port" >"/etc/mosquitto/test-$port.conf"
  printf '%s\n' "$@" >>"/etc/mosquitto/test-$port.conf"
  mosquitto -c "/etc/mosquitto/test-$port.conf" >"/root/mosquitto-$port.log" 2>&1 &
  wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || bad "the broker on $port did not start"
}

echo "CASE 1: as installed, no settings file, no password file"
rm -f /etc/default/ostrel-logger
sim ttyOSTREL0
starts "as installed" ttyOSTREL0
[ "$(stat -c '%u' /etc/ostrel 2>/dev/null)" = 0 ] && pass "/etc/ostrel is still root's" ||
  bad "/etc/ostrel now belongs to $(stat -c '%u' /etc/ostrel 2>&1)"
stops ttyOSTREL0

echo "CASE 2: an anonymous broker from /etc/default/ostrel-logger, no password file"
broker 1883 "allow_anonymous true"
printf 'OSTREL_MQTT_URL=mqtt://127.0.0.1:1883\nOSTREL_MQTT_NODE=anon\n' >/etc/default/ostrel-logger
timeout 40 mosquitto_sub -h 127.0.0.1 -p 1883 -t ostrel/anon/state -C 3 >/root/anon.txt 2>&1 &
sub=$!
sim ttyOSTREL1
starts "anonymous broker" ttyOSTREL1
wait $sub
grep -q '"seq"' /root/anon.txt && pass "anonymous broker: state messages arrive" ||
  bad "anonymous broker: nothing published: $(cat /root/anon.txt)"
stops ttyOSTREL1

echo "CASE 3: a broker that wants a password, /etc/ostrel/mqtt-password as a credential"
mosquitto_passwd -b -c /etc/mosquitto/test-passwords sensore 'pass w0rd'
chmod 644 /etc/mosquitto/test-passwords
broker 1884 "allow_anonymous false" "password_file /etc/mosquitto/test-passwords"
printf 'OSTREL_MQTT_URL=mqtt://127.0.0.1:1884\nOSTREL_MQTT_USERNAME=sensore\nOSTREL_MQTT_NODE=auth\n' \
  >/etc/default/ostrel-logger
printf 'pass w0rd\n' >/etc/ostrel/mqtt-password; chmod 600 /etc/ostrel/mqtt-password
timeout 40 mosquitto_sub -h 127.0.0.1 -p 1884 -u sensore -P 'pass w0rd' -t ostrel/auth/state -C 3 >/root/auth.txt 2>&1 &
sub=$!
sim ttyOSTREL2
starts "password broker" ttyOSTREL2
wait $sub
grep -q '"seq"' /root/auth.txt && pass "password broker: state messages arrive" ||
  bad "password broker: nothing published: $(cat /root/auth.txt) $(journalctl --no-pager -u "$(unit ttyOSTREL2)" | tail -n 5)"
pid=$(systemctl show -p MainPID --value "$(unit ttyOSTREL2)")
if tr '\0' '\n' <"/proc/$pid/environ" | grep -q 'pass w0rd' || tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q 'pass w0rd'; then
  bad "the password is in the logger's environment or command line"
else
  pass "the password is neither in the environment nor on the command line"
fi

echo "CASE 4: two adapters at once share /var/lib/ostrel"
sed -i '/OSTREL_MQTT_NODE/d' /etc/default/ostrel-logger
systemctl restart "$(unit ttyOSTREL2)"
systemctl start "$(unit ttyOSTREL0)"
sleep 3
if grows ttyOSTREL0 && grows ttyOSTREL2; then pass "both instances record"; else bad "an instance stopped recording"; fi
ls -ln /var/lib/private/ostrel/ | sed 's/^/INFO /'
if journalctl --no-pager -u 'ostrel-logger@*' | grep -q -E 'recording:|cannot keep'; then
  bad "file trouble: $(journalctl --no-pager -u 'ostrel-logger@*' | grep -E 'recording:|cannot keep' | head -n 3)"
fi
stops ttyOSTREL0

echo "CASE 5: one node name for two adapters: the second refuses and is not restarted"
printf 'OSTREL_MQTT_NODE=auth\n' >>/etc/default/ostrel-logger
systemctl restart "$(unit ttyOSTREL2)"
sim ttyOSTREL3
systemctl start "$(unit ttyOSTREL3)" || true
sleep 8
[ "$(systemctl show -p ExecMainStatus --value "$(unit ttyOSTREL3)")" = 3 ] && pass "the second as the same node exits with status 3" ||
  bad "the second as the same node: status $(systemctl show -p ExecMainStatus --value "$(unit ttyOSTREL3)")"
[ "$(systemctl show -p NRestarts --value "$(unit ttyOSTREL3)")" = 0 ] && pass "and is not restarted" ||
  bad "restarted $(systemctl show -p NRestarts --value "$(unit ttyOSTREL3)") times"
journalctl --no-pager -u "$(unit ttyOSTREL3)" | grep -m1 'already publishes' | sed 's/^/INFO /'
stops ttyOSTREL2

echo "CASE 6: systemd sees the logger: ready, its status, the journal's priorities, the watchdog"
rm -f /etc/default/ostrel-logger
[ "$(systemctl show -p Type --value "$(unit ttyOSTREL0)")" = notify ] && pass "the unit is Type=notify" ||
  bad "the unit is Type=$(systemctl show -p Type --value "$(unit ttyOSTREL0)")"
# A watchdog of 3 s for this case: a healthy logger feeds it, a stopped one is
# killed and started again (a stopped process takes its SIGABRT only when it
# runs: SIGKILL 2 s later).
mkdir -p "/run/systemd/system/$(unit ttyOSTREL0).d"
printf '[Service]\nWatchdogSec=3\nTimeoutAbortSec=2\n' >"/run/systemd/system/$(unit ttyOSTREL0).d/watchdog.conf"
systemctl daemon-reload
starts "with a 3 s watchdog" ttyOSTREL0
status() { systemctl show -p StatusText --value "$(unit ttyOSTREL0)"; }
wait_for 15 bash -c "systemctl show -p StatusText --value $(unit ttyOSTREL0) | grep -q 'transmitter answers'" &&
  pass "its status: $(status)" || bad "its status: '$(status)'"
journalctl --no-pager -u "$(unit ttyOSTREL0)" -o cat | grep -q 'transmitter answers' &&
  ! journalctl --no-pager -u "$(unit ttyOSTREL0)" -p warning -o cat | grep -q 'transmitter answers' &&
  pass "an answer is information, not a warning" || bad "the answer's priority: $(journalctl --no-pager -u "$(unit ttyOSTREL0)" -o verbose | grep -m3 -E 'PRIORITY|MESSAGE=transmitter')"
systemctl start "$(unit ttyNOSUCH)"
wait_for 15 bash -c "journalctl --no-pager -u $(unit ttyNOSUCH) -p err -o cat | grep -q 'cannot open /dev/ttyNOSUCH'" &&
  pass "a port that cannot be opened is an error" || bad "no error for a missing port: $(journalctl --no-pager -u "$(unit ttyNOSUCH)" -o cat | tail -n 3)"
systemctl stop "$(unit ttyNOSUCH)"
sleep 8  # more than twice the watchdog's time: fed, not killed
[ "$(systemctl show -p NRestarts --value "$(unit ttyOSTREL0)")" = 0 ] && pass "a healthy logger outlives its watchdog" ||
  bad "a healthy logger was restarted $(systemctl show -p NRestarts --value "$(unit ttyOSTREL0)") times"
stuck=$(systemctl show -p MainPID --value "$(unit ttyOSTREL0)")
kill -STOP "$stuck"
if wait_for 30 bash -c "[ \$(systemctl show -p NRestarts --value $(unit ttyOSTREL0)) -ge 1 ] && [ \$(systemctl show -p MainPID --value $(unit ttyOSTREL0)) != $stuck ] && [ \$(systemctl show -p MainPID --value $(unit ttyOSTREL0)) != 0 ]"; then
  pass "a stuck logger is killed by the watchdog and started again"
  # A pseudo-terminal keeps the exclusive flag of a killed holder while its
  # other side is open (an adapter's goes with its last close): the
  # simulator starts again, as a device plugged in again would.
  pkill -f 'ostrel-sim --link /dev/ttyOSTREL0'
  wait_for 10 bash -c '! test -e /dev/ttyOSTREL0'
  sim ttyOSTREL0
  grows ttyOSTREL0 && pass "and records again" ||
    bad "the restarted logger does not record: $(journalctl --no-pager -u "$(unit ttyOSTREL0)" -o cat | tail -n 6 | tr '\n' '|')"
else
  bad "a stuck logger stays: $(systemctl status --no-pager "$(unit ttyOSTREL0)" | head -n 5)"
  kill -CONT "$stuck" 2>/dev/null
fi
rm -rf "/run/systemd/system/$(unit ttyOSTREL0).d"; systemctl daemon-reload
stops ttyOSTREL0

echo "CASE 7: the service seals its recording with a key of its own, which --verify checks"
rm -f /etc/default/ostrel-logger
sim ttyOSTREL7
starts "sealed" ttyOSTREL7
stops ttyOSTREL7
[ "$(stat -c '%a' /var/lib/ostrel/seal.key 2>&1)" = 600 ] && pass "the key is the service's alone" ||
  bad "the key's mode: $(stat -c '%a %U' /var/lib/ostrel/seal.key 2>&1)"
sed -n 2p /var/lib/ostrel/ttyOSTREL7.csv | grep -q '^"# registrazione iniziata .*: utente ostrel-logger, ostrel-logger ' &&
  pass "the recording says who started it" || bad "no start in the trail: $(sed -n 2p /var/lib/ostrel/ttyOSTREL7.csv)"
tail -n 2 /var/lib/ostrel/ttyOSTREL7.csv | head -n 1 | grep -q '(segnale SIGTERM)' &&
  pass "and how it ended" || bad "no stop in the trail: $(tail -n 2 /var/lib/ostrel/ttyOSTREL7.csv | head -n 1)"
verified=$(ostrel-logger --verify /var/lib/ostrel/ttyOSTREL7.csv 2>&1); status=$?
[ $status -eq 0 ] && grep -q 'from /var/lib/ostrel/seal.key.pub' <<<"$verified" &&
  pass "--verify: intact, with the key beside it" || bad "--verify said ($status): $verified"
sed -i '3s/,2/,3/' /var/lib/ostrel/ttyOSTREL7.csv
ostrel-logger --verify /var/lib/ostrel/ttyOSTREL7.csv >/root/verify.txt 2>&1; status=$?
[ $status -eq 1 ] && grep -q 'altered at line 1' /root/verify.txt &&
  pass "--verify finds an edit" || bad "--verify on an edit said ($status): $(cat /root/verify.txt)"

[ $failed -eq 0 ] && echo "ALL CASES PASSED"
exit 0
