#!/usr/bin/env bash
# The vendor stand-in: routes from fixtures, a scenario that makes a route fail or the server
# dead, and the request log.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
held=
trap 'kill "$pid" $held 2>/dev/null || true; rm -rf "$tmp"' EXIT
python3 "$here/standins/vendor/server.py" --port-file "$tmp/port" --scenario "$tmp/scenario.json" \
  --log "$tmp/requests.log" >"$tmp/out" &
pid=$!
for _ in $(seq 1200); do [[ -s "$tmp/port" ]] && break; sleep 0.05; done
port="$(cat "$tmp/port")"
grep -q "^PORT $port\$" "$tmp/out"

fetch() {  # method path [body] -> "status body" or "dead"
  python3 - "$port" "$@" <<'PY'
import sys, urllib.request, urllib.error
port, method, path = sys.argv[1], sys.argv[2], sys.argv[3]
data = sys.argv[4].encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
try:
    with urllib.request.urlopen(req, timeout=5) as r:
        print(r.status, r.read().decode().strip())
except urllib.error.HTTPError as e:
    print(e.code, e.read().decode().strip())
except (urllib.error.URLError, ConnectionError, OSError):
    print("dead")
PY
}

check() { [[ "$1" == "$2" ]] || { echo "expected [$2], got [$1]" >&2; exit 1; }; }

check "$(fetch GET /health)" '200 {"ok":true}'
check "$(fetch POST /api_telemetry.php 'hwid=1')" '200 {"ok":true}'
check "$(fetch GET /nothing)" '404 not found'
grep -q '"path": "/api_telemetry.php".*"body": "hwid=1"' "$tmp/requests.log"

echo '{"routes":{"/health":{"status":503,"body":"busy"}}}' >"$tmp/scenario.json"
check "$(fetch GET /health)" '503 busy'
echo '{"routes":{"/health":{"drop":true}}}' >"$tmp/scenario.json"
check "$(fetch GET /health)" 'dead'
check "$(fetch POST /api_corvel_ping.php)" '200 {"ok":true}'
echo '{"down":true}' >"$tmp/scenario.json"
check "$(fetch POST /api_corvel_ping.php)" 'dead'
echo '{}' >"$tmp/scenario.json"
check "$(fetch GET /health)" '200 {"ok":true}'

# TLS mode: the same routes over https on a second port, with a certificate for 127.0.0.1 and
# localhost that only the folder's own authority vouches for.
kill "$pid"
python3 "$here/standins/vendor/server.py" --port-file "$tmp/port2" --tls "$tmp/tls" --tls-port-file "$tmp/tls.port" \
  --log "$tmp/tls.log" >"$tmp/out2" &
pid=$!
for _ in $(seq 200); do [[ -s "$tmp/port2" ]] && break; sleep 0.05; done
tport="$(cat "$tmp/tls.port")"
grep -q "^TLS_PORT $tport\$" "$tmp/out2"
for host in 127.0.0.1 localhost; do
  check "$(curl -sS --cacert "$tmp/tls/ca.pem" "https://$host:$tport/health")" '{"ok":true}'
done
check "$(curl -sS "http://127.0.0.1:$(cat "$tmp/port2")/health")" '{"ok":true}'
curl -sS -o /dev/null "https://127.0.0.1:$tport/health" 2>/dev/null && { echo "trusted without the CA" >&2; exit 1; }
grep -q '"path": "/health".*"tls": true' "$tmp/tls.log"
kill "$pid"

# A restart takes the ports of the last run again while they are free, and others when they are
# held (the demo's addresses stay good from one run to the next).
again() {  # port-file tls-port-file [--prefer-port N --prefer-tls-port M]
  local pf=$1 tf=$2; shift 2
  python3 "$here/standins/vendor/server.py" --port-file "$pf" --tls "$tmp/tls" --tls-port-file "$tf" "$@" >/dev/null &
  pid=$!
  for _ in $(seq 200); do [[ -s "$pf" ]] && break; sleep 0.05; done
  [[ -s "$pf" ]] || { echo "no port from the restarted stand-in" >&2; exit 1; }
}
again "$tmp/a.port" "$tmp/a.tls"
first=$(cat "$tmp/a.port") first_tls=$(cat "$tmp/a.tls")
kill "$pid"; wait "$pid" 2>/dev/null || true
again "$tmp/b.port" "$tmp/b.tls" --prefer-port "$first" --prefer-tls-port "$first_tls"
check "$(cat "$tmp/b.port") $(cat "$tmp/b.tls")" "$first $first_tls"
held=$pid
again "$tmp/c.port" "$tmp/c.tls" --prefer-port "$first" --prefer-tls-port "$first_tls"
[[ $(cat "$tmp/c.port") != "$first" && $(cat "$tmp/c.tls") != "$first_tls" ]] || { echo "took a held port" >&2; exit 1; }
check "$(curl -sS "http://127.0.0.1:$(cat "$tmp/c.port")/health")" '{"ok":true}'
kill "$held"
echo ok
