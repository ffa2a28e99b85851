# Sourced after lib.sh by the tests that send IPv6. kernel_ipv6 gives the
# veth pair fd77::1/64 ($DEV) and fd77::2/64 ($PEER), without duplicate
# address detection so that they work at once, and routes fd77::/16 from
# $NS_A through the peer: every probe then crosses $DEV, and only the one
# neighbour entry of fd77::2 has to be learnt.
kernel_ipv6() {
  ip -n "$NS_A" addr add fd77::1/64 dev "$DEV" nodad || kernel_skip "no IPv6 here"
  ip -n "$NS_B" addr add fd77::2/64 dev "$PEER" nodad
  ip -n "$NS_A" -6 route add fd77::/16 via fd77::2 dev "$DEV"
}

# send6 udp|tcp ADDR PORT COUNT: COUNT datagrams of 64 bytes, or COUNT TCP
# connection attempts (one SYN each: nothing answers, and each attempt is
# given up before the kernel would send its SYN again).
send6() {
  in_a python3 - "$@" <<'PY'
import socket, sys, time
kind, addr, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for i in range(count):
    if kind == "udp":
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.sendto(b"x" * 64, (addr, port))
    else:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect((addr, port))
        except BlockingIOError:
            pass
        time.sleep(0.05)
    s.close()
    time.sleep(0.01)
PY
}
