# Sourced by the test scripts: the gateway simulator (tools/gateway_sim) with a throwaway test CA.
# gatewaysim_start makes the CA and the server certificates, trusts the CA in the system store (which Wine's
# crypt32 reads), starts the simulator and exports its ports; gatewaysim_stop ends the simulator by its PID,
# takes the CA out of the store again and removes the files. Both are safe to call more than once.
# gatewaysim_start_plain starts it on plain HTTP only, with no certificate and no change to the store.
GATEWAYSIM_PID=""
GATEWAYSIM_DIR=""
GATEWAYSIM_CA_FILE=""
GATEWAYSIM_LOCK=/tmp/sms-gatewaysim-ca.lock

_gatewaysim_root() {
  if [ "$(id -u)" -ne 0 ]; then echo sudo; fi
}

_gatewaysim_update_store() {
  # Several test runs may share the machine: one store update at a time.
  local sudo
  sudo=$(_gatewaysim_root)
  flock "$GATEWAYSIM_LOCK" $sudo update-ca-certificates >/dev/null 2>&1
}

# _gatewaysim_cert <dir> <name> <ca-name>: a CA and a server certificate for 127.0.0.1 and localhost.
_gatewaysim_cert() {
  local d=$1 name=$2 cn=$3
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$d/$name-ca.key" -out "$d/$name-ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$d/$name.key" -out "$d/$name.csr" >/dev/null 2>&1
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$d/$name.ext"
  openssl x509 -req -in "$d/$name.csr" -CA "$d/$name-ca.crt" -CAkey "$d/$name-ca.key" -CAcreateserial \
    -days 2 -extfile "$d/$name.ext" -out "$d/$name.crt" >/dev/null 2>&1
}

gatewaysim_start() {
  # The HTTPS tests reach the simulator as "localhost", the name in its certificate, and the simulator
  # listens on 127.0.0.1 only. Without that name the tests would fail with a bare WinInet error code.
  if ! getent ahostsv4 localhost | grep -q '^127\.'; then
    echo "gatewaysim: \"localhost\" does not resolve to 127.0.0.1 on this machine;" \
         "add the line \"127.0.0.1 localhost\" to /etc/hosts" >&2
    return 1
  fi
  GATEWAYSIM_DIR=$(mktemp -d /tmp/smsgwsim.XXXXXX)
  _gatewaysim_cert "$GATEWAYSIM_DIR" good "SMS gateway simulator test CA $(basename "$GATEWAYSIM_DIR")"
  # The untrusted server presents a self-signed certificate: an authority nobody trusts, which WinInet
  # reports as ERROR_INTERNET_INVALID_CA (12045).
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" \
    -keyout "$GATEWAYSIM_DIR/bad.key" -out "$GATEWAYSIM_DIR/bad.crt" >/dev/null 2>&1
  [ -s "$GATEWAYSIM_DIR/good.crt" ] && [ -s "$GATEWAYSIM_DIR/bad.crt" ] || {
    echo "gatewaysim: certificate creation failed" >&2
    return 1
  }
  GATEWAYSIM_CA_FILE="/usr/local/share/ca-certificates/sms-gatewaysim-$(basename "$GATEWAYSIM_DIR").crt"
  $(_gatewaysim_root) cp "$GATEWAYSIM_DIR/good-ca.crt" "$GATEWAYSIM_CA_FILE"
  _gatewaysim_update_store

  _gatewaysim_launch --cert "$GATEWAYSIM_DIR/good.crt" --key "$GATEWAYSIM_DIR/good.key" \
    --bad-cert "$GATEWAYSIM_DIR/bad.crt" --bad-key "$GATEWAYSIM_DIR/bad.key"
}

# gatewaysim_start_plain: the simulator on plain HTTP only, without certificates and without touching the
# trust store (for the benchmarks). Exports SMS_GATEWAY_HTTP_PORT; the other two ports are 0.
gatewaysim_start_plain() {
  GATEWAYSIM_DIR=$(mktemp -d /tmp/smsgwsim.XXXXXX)
  _gatewaysim_launch
}

# _gatewaysim_launch [certificate options]: starts the simulator, waits for its ports file, exports the ports.
_gatewaysim_launch() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  python3 "$root/tools/gateway_sim/gateway_sim.py" "$@" \
    --ports-file "$GATEWAYSIM_DIR/ports" </dev/null >"$GATEWAYSIM_DIR/sim.log" 2>&1 &
  GATEWAYSIM_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$GATEWAYSIM_DIR/ports" ] && break
    kill -0 "$GATEWAYSIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$GATEWAYSIM_DIR/ports" ]; then
    echo "gatewaysim: simulator did not start" >&2
    cat "$GATEWAYSIM_DIR/sim.log" >&2 || true
    return 1
  fi
  local ports
  read -r -a ports <"$GATEWAYSIM_DIR/ports"
  export SMS_GATEWAY_HTTP_PORT=${ports[0]} SMS_GATEWAY_HTTPS_PORT=${ports[1]} SMS_GATEWAY_BADTLS_PORT=${ports[2]}
}

gatewaysim_stop() {
  if [ -n "$GATEWAYSIM_PID" ]; then
    kill "$GATEWAYSIM_PID" 2>/dev/null || true
    wait "$GATEWAYSIM_PID" 2>/dev/null || true
    GATEWAYSIM_PID=""
  fi
  if [ -n "$GATEWAYSIM_CA_FILE" ]; then
    $(_gatewaysim_root) rm -f "$GATEWAYSIM_CA_FILE"
    _gatewaysim_update_store || true
    GATEWAYSIM_CA_FILE=""
  fi
  if [ -n "$GATEWAYSIM_DIR" ]; then
    rm -rf "$GATEWAYSIM_DIR"
    GATEWAYSIM_DIR=""
  fi
}
