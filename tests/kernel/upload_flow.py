"""Upload rates for the kernel tests: a receiver on the router side and a
sender on the client side, TCP or UDP, run in their own namespaces.

  upload_flow.py receive tcp|udp ADDR PORT SKIP SECONDS
      prints the rate in kbit/s (1000 bit/s) received between SKIP and
      SECONDS after the first byte as it was on the wire, where HTB counted
      it (the payload with the Ethernet, IP and TCP or UDP headers of each
      full-sized packet), and the payload rate; then exits
  upload_flow.py send tcp|udp SRC ADDR PORT SECONDS [KBIT]
      sends from SRC as fast as it may (TCP) or at KBIT (UDP) for SECONDS
"""
import socket
import sys
import time


def receive(proto, addr, port, skip, seconds):
    kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.settimeout(10)
    if proto == "tcp":
        s.listen(1)
        print("ready", file=sys.stderr, flush=True)
        conn, _ = s.accept()
    else:
        print("ready", file=sys.stderr, flush=True)
        conn = s
    conn.settimeout(10)
    first = None
    counted = 0
    while True:
        data = conn.recv(65536)
        now = time.monotonic()
        if not data:
            break
        if first is None:
            first = now
        if now - first >= seconds:
            break
        if now - first >= skip:
            counted += len(data)
    if proto == "tcp":
        # Ethernet 14, IP 20, TCP 20 and the timestamp option 12 per segment.
        mss = conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG)
        wire = counted * (mss + 66) / mss
    else:
        wire = counted * (1472 + 42) / 1472
    window = seconds - skip
    print("%.0f %.0f" % (wire * 8 / 1000 / window, counted * 8 / 1000 / window))


def send(proto, src, addr, port, seconds, kbit):
    kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(socket.AF_INET, kind)
    s.bind((src, 0))
    end = time.monotonic() + seconds
    if proto == "tcp":
        s.connect((addr, port))
        block = b"x" * 65536
        try:
            while time.monotonic() < end:
                s.send(block)
        except OSError:
            pass  # the receiver has counted enough and gone
        return
    payload = b"x" * 1472
    interval = len(payload) * 8 / 1000 / kbit
    start = time.monotonic()
    i = 0
    while time.monotonic() < end:
        try:
            s.sendto(payload, (addr, port))
        except OSError:
            pass
        i += 1
        delay = start + i * interval - time.monotonic()
        if delay > 0:
            time.sleep(delay)


if __name__ == "__main__":
    if sys.argv[1] == "receive":
        receive(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]),
                float(sys.argv[6]))
    else:
        send(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]),
             float(sys.argv[7]) if len(sys.argv) > 7 else 0)
