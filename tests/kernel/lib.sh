# Sourced by the tests that run against the real kernel. kernel_setup makes
# two network namespaces joined by a veth pair:
#   $NS_A holds $DEV (10.77.0.1/16), the side that shapes;
#   $NS_B holds $PEER (10.77.0.2/16), the side that receives.
# kernel_namespace makes any further one a test needs. The names carry the
# test's process id, so tests run side by side never meet; every namespace
# made here is removed on exit whatever happens. Without root or namespaces
# the test exits 77, which CTest reports as skipped.
KERNEL_SKIP=77
KERNEL_NAMESPACES=""

kernel_skip() { echo "skipped: $*"; exit "$KERNEL_SKIP"; }

kernel_cleanup() {
  local ns
  for ns in $KERNEL_NAMESPACES; do ip netns del "$ns" 2>/dev/null || true; done
  KERNEL_NAMESPACES=""
}

# Root and ip(8): what every namespace of a test needs.
kernel_require() {
  [ "$(id -u)" -eq 0 ] || kernel_skip "needs root"
  command -v ip >/dev/null || kernel_skip "ip (iproute2) is not installed"
}

# kernel_namespace NAME: one more namespace, removed by kernel_cleanup.
kernel_namespace() {
  ip netns add "$1" 2>/dev/null || kernel_skip "cannot create network namespaces"
  KERNEL_NAMESPACES="$KERNEL_NAMESPACES $1"
}

kernel_setup() {
  kernel_require
  [ -x /sbin/tc ] || kernel_skip "/sbin/tc is not installed"
  NS_A="bs$$a"; NS_B="bs$$b"; DEV=veth0; PEER=veth1
  trap kernel_cleanup EXIT
  kernel_namespace "$NS_A"
  kernel_namespace "$NS_B"
  # KERNEL_TXQUEUES=N gives $DEV N transmit queues (a sharded tree's).
  ip -n "$NS_A" link add "$DEV" ${KERNEL_TXQUEUES:+numtxqueues "$KERNEL_TXQUEUES"} type veth \
    peer name "$PEER" netns "$NS_B"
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
