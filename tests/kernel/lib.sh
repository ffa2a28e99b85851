# Sourced by the tests that run against the real kernel. kernel_setup makes
# two network namespaces joined by a veth pair:
#   $NS_A holds $DEV (10.77.0.1/16), the side that shapes;
#   $NS_B holds $PEER (10.77.0.2/16), the side that receives.
# Both are removed on exit whatever happens. Without root or namespaces the
# test exits 77, which CTest reports as skipped.
KERNEL_SKIP=77

kernel_skip() { echo "skipped: $*"; exit "$KERNEL_SKIP"; }

kernel_cleanup() {
  ip netns del "$NS_A" 2>/dev/null || true
  ip netns del "$NS_B" 2>/dev/null || true
}

kernel_setup() {
  [ "$(id -u)" -eq 0 ] || kernel_skip "needs root"
  command -v ip >/dev/null || kernel_skip "ip (iproute2) is not installed"
  [ -x /sbin/tc ] || kernel_skip "/sbin/tc is not installed"
  NS_A="bs$$a"; NS_B="bs$$b"; DEV=veth0; PEER=veth1
  trap kernel_cleanup EXIT
  ip netns add "$NS_A" 2>/dev/null || kernel_skip "cannot create network namespaces"
  ip netns add "$NS_B"
  ip -n "$NS_A" link add "$DEV" type veth peer name "$PEER" netns "$NS_B"
  ip -n "$NS_A" addr add 10.77.0.1/16 dev "$DEV"
  ip -n "$NS_B" addr add 10.77.0.2/16 dev "$PEER"
  for ns in "$NS_A" "$NS_B"; do ip -n "$ns" link set lo up; done
  ip -n "$NS_A" link set "$DEV" up
  ip -n "$NS_B" link set "$PEER" up
}

in_a() { ip netns exec "$NS_A" "$@"; }
in_b() { ip netns exec "$NS_B" "$@"; }

# Gives the receiving side one more address, so that traffic from $NS_A to
# it crosses $DEV.
peer_address() { ip -n "$NS_B" addr add "$1/32" dev "$PEER"; }

# Sends COUNT UDP datagrams of SIZE payload bytes from $NS_A to ADDR:PORT,
# one every INTERVAL seconds.
send_udp() {  # addr port count size interval
  in_a python3 - "$@" <<'PY'
import socket, sys, time
addr, port, count, size, interval = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
payload = b"x" * size
start = time.monotonic()
for i in range(count):
    s.sendto(payload, (addr, port))
    delay = start + (i + 1) * interval - time.monotonic()
    if delay > 0:
        time.sleep(delay)
PY
}
