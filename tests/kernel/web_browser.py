"""The browser's part of bandview_web.sh, run in the shaping namespace:
paced UDP to boss and staff, the page in headless Chromium, their rates
against the kernel's byte counters, the fall when the traffic stops, then
hostile requests against the server. Arguments: PORT DEVICE TMPDIR, and
with the IFB device of bandgen --upload-ifb the client side's namespace and
upload_flow.py: staff then also sends towards the router, above its upload
limit, and the page's upload is read against the IFB device's class."""
import os
import re
import socket
import subprocess
import sys
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

port, device, tmp = int(sys.argv[1]), sys.argv[2], sys.argv[3]
upload_ns, upload_flow = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
ifb = "ifb-" + device
# staff's upload: 1,200 kbit/s of UDP against a limit of 800.
UPLOAD = ("staff", "10.77.1.20", 1200)
base = "http://127.0.0.1:%d" % port
failures = []
# (address, payload bytes, interval): 200 kB/s and 100 kB/s, both under
# their ceilings (40000 and 1500 kbit/s).
CLIENTS = {"boss": ("10.77.1.10", 1000, 0.005), "staff": ("10.77.1.20", 500, 0.005)}


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


stop = threading.Event()


def send(addr, size, interval):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start, i = time.monotonic(), 0
    while not stop.is_set():
        s.sendto(b"x" * size, (addr, 9))
        i += 1
        delay = start + i * interval - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def kernel_bytes(classid, dev=device):
    out = subprocess.run(["tc", "-s", "class", "show", "dev", dev, "classid", classid],
                         capture_output=True, text=True).stdout
    m = re.search(r"Sent (\d+) bytes", out)
    return int(m.group(1)) if m else None


def options():
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,1000",
                 "--user-data-dir=" + os.path.join(tmp, "chromium")):
        o.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    return o


def find_row(driver, address, name):
    """Types the address into the search field; the class id of the
    client's row, read inside the page in one go (the rows are made anew
    every second, so a row found first and read after may be gone)."""
    box = driver.find_element(By.ID, "search")
    box.clear()
    box.send_keys(address)
    selector = 'tr.client[data-name="%s"]' % name
    # The lookup's answer, not the list the page showed before it.
    WebDriverWait(driver, 10).until(
        lambda d: d.find_element(By.ID, "found").text.endswith("take " + address)
        and d.find_elements(By.CSS_SELECTOR, selector))
    rows, classid = driver.execute_script(
        "const row = document.querySelector(arguments[0]);"
        "return [document.querySelectorAll('#clients tbody tr').length,"
        "        row ? row.dataset.classid : null];", selector)
    if rows != 1:
        fail("%s: %d rows for %s" % (name, rows, address))
    if classid is None:
        raise NoSuchElementException("no row of %s" % name)
    return classid


def page_rate(driver, name, column="rate"):
    # Read inside the page in one go: the rows are made anew every second,
    # so an element found first and read after may be gone by then.
    bps = driver.execute_script(
        "const c = document.querySelector(arguments[0]); return c ? c.dataset.bps : null;",
        'tr.client[data-name="%s"] td.%s' % (name, column))
    if bps is None:
        raise NoSuchElementException("no %s cell of %s" % (column, name))
    return float(bps)


def start_upload():
    """staff's upload from the client side's namespace, until stopped."""
    if not upload_ns:
        return None
    name, address, kbit = UPLOAD
    return subprocess.Popen(["ip", "netns", "exec", upload_ns, sys.executable, upload_flow, "send",
                             "udp", address, "10.77.0.1", "5299", "120", str(kbit)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_upload(sender):
    if sender:
        sender.terminate()
        sender.wait()


def wait_for_server():
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    fail("the server never listened")
    sys.exit(1)


def browser():
    began = time.monotonic()
    senders = [threading.Thread(target=send, args=client[:3], daemon=True) for client in CLIENTS.values()]
    for t in senders:
        t.start()
    uploading = start_upload()
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options())
    try:
        driver.get(base + "/")
        if "bandview: " + device not in driver.title:
            fail("title %r" % driver.title)
        ids, rates = {}, {}
        for name, (address, _, _) in CLIENTS.items():
            ids[name] = find_row(driver, address, name)
        # The page's rate is the mean of the last three seconds: against the
        # kernel's counters over three seconds, read while the page shows it.
        # Both clients in one window; the page lists both for a name part
        # they share.
        time.sleep(1)
        box = driver.find_element(By.ID, "search")
        box.clear()
        box.send_keys("s")
        # The download of each client from the device's classes, staff's
        # upload from its class of the IFB device, over the same seconds.
        counted = [(n, "rate", ids[n], device) for n in CLIENTS]
        if uploading:
            counted.append((UPLOAD[0], "uprate", ids[UPLOAD[0]], ifb))
        before, t0 = {c: kernel_bytes(c[2], c[3]) for c in counted}, time.monotonic()
        time.sleep(3)
        after, t1 = {c: kernel_bytes(c[2], c[3]) for c in counted}, time.monotonic()
        time.sleep(1.2)  # the page polls each second
        for c in counted:
            name, column, classid, dev = c
            kernel = rates[name, column] = (after[c] - before[c]) / (t1 - t0)
            shown = page_rate(driver, name, column)
            print("%s (%s on %s): page %.0f B/s, kernel %.0f B/s" % (name, classid, dev, shown, kernel))
            if not abs(shown - kernel) <= 0.1 * kernel:
                fail("%s on %s: the page shows %.0f B/s, the kernel counted %.0f B/s" %
                     (name, dev, shown, kernel))
        if uploading:
            limit = 800 * 125
            if not 0.85 * limit <= rates[UPLOAD[0], "uprate"] <= 1.1 * limit:
                fail("staff's upload of %.0f B/s is not held at its limit of %d B/s" %
                     (rates[UPLOAD[0], "uprate"], limit))
            if page_rate(driver, "boss", "uprate") != -1:
                fail("boss, without an upload limit, has an upload on the page")
        # The rows are rebuilt every second: a row found a moment before the
        # click may be gone, so the two are tried together until they meet.
        WebDriverWait(driver, 5, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: d.find_element(By.CSS_SELECTOR, 'tr.client[data-name="staff"]').click() or True)
        WebDriverWait(driver, 5).until(
            lambda d: d.find_element(By.ID, "detail-name").text.startswith("staff"))
        if uploading:
            # Both graphs have a few seconds in them.
            WebDriverWait(driver, 5).until(
                lambda d: d.find_element(By.ID, "upload-graph").is_displayed())
        time.sleep(1)
        # Tall enough for the detail's two graphs.
        driver.set_window_size(1280, 1300)
        driver.save_screenshot(os.path.join(tmp, "page.png"))
        stop.set()
        stop_upload(uploading)
        try:
            WebDriverWait(driver, 8, poll_frequency=0.25).until(
                lambda d: all(page_rate(d, n, col) < 0.1 * rates[n, col] for n, col in rates))
        except Exception:
            fail("still %s B/s after the traffic stopped" %
                 [page_rate(driver, n, col) for n, col in rates])
        # A name instead of an address.
        box = driver.find_element(By.ID, "search")
        box.clear()
        box.send_keys("bos")
        WebDriverWait(driver, 5).until(
            lambda d: d.execute_script(
                "return Array.from(document.querySelectorAll('#clients tbody tr'),"
                "                  r => r.dataset.name);") == ["boss"])
    finally:
        stop.set()
        stop_upload(uploading)
        driver.quit()
    print("the browser's part took %.1f s" % (time.monotonic() - began))


def raw(request, wait=2.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    try:
        s.sendall(request)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
            if b"\r\n\r\n" in answer and b"Connection: close" in request:
                pass
    except (socket.timeout, ConnectionError):
        pass
    finally:
        s.close()
    return answer


def status_of(answer):
    m = re.match(rb"HTTP/1\.1 (\d+)", answer)
    return int(m.group(1)) if m else None


def hostile():
    close = b"Host: x\r\nConnection: close\r\n\r\n"
    # Slow clients: some send nothing, some a header a byte at a time
    # (each a request that never ends).
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(10)]
    slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(10)]
    for s in slow:
        s.sendall(b"GET /metrics HTTP/1.1\r\nX-Slow: ")
    # And some a byte every second, within every read timeout.
    trickling = [socket.create_connection(("127.0.0.1", port)) for _ in range(5)]
    stop = threading.Event()

    def trickle():
        head = iter(b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"y" * 100)
        while not stop.wait(1.0):
            byte = bytes([next(head)])
            for s in trickling:
                try:
                    s.send(byte)
                except OSError:
                    pass  # cut
    pacer = threading.Thread(target=trickle)
    pacer.start()
    # A path that climbs out of the root is not found, or refused before it
    # is routed (a 400, or the connection closed).
    for path, expect in ((b"/../../etc/passwd", None), (b"/%2e%2e/%2e%2e/etc/passwd", None),
                         (b"/metrics%00", 404), (b"//metrics", 404),
                         (b"/api/v1/clients/..%2f..%2fetc", 404), (b"/api/v1/lookup?ip=%3cx%3e", 400),
                         (b"/api/v1/clients?limit=999999999999999999999", 200)):
        got = status_of(raw(b"GET " + path + b" HTTP/1.1\r\n" + close))
        if got != expect and not (expect is None and got in (400, 404)):
            fail("GET %s: %s, not %d" % (path.decode(), got, expect))
    for what, request in (("a 100 kB header", b"GET /metrics HTTP/1.1\r\nX-Big: " + b"b" * 100000 + b"\r\n" + close),
                          ("1,000 headers", b"GET /metrics HTTP/1.1\r\n" + b"X-A: a\r\n" * 1000 + close),
                          ("a 100 kB path", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\n" + close)):
        got = status_of(raw(request))
        if got == 200:
            fail("%s was answered 200" % what)
    for s in slow:
        try:
            s.sendall(b"y")
        except OSError:
            pass  # already cut at the deadline
    start = time.monotonic()
    answer = raw(b"GET /metrics HTTP/1.1\r\n" + close, wait=8.0)
    took = time.monotonic() - start
    print("/metrics beside 25 slow clients: status %s in %.2f s" % (status_of(answer), took))
    if status_of(answer) != 200 or b"bandview_bytes_total" not in answer:
        fail("/metrics beside slow clients: %r" % answer[:100])
    # Each slow client is cut, with an answer that says so: the quiet ones
    # at the read timeout, the trickling ones at the request's deadline, 5 s
    # after their first byte.
    for s in slow + trickling:
        s.settimeout(8)
        try:
            answer = s.recv(100)
        except OSError as e:
            answer = repr(e).encode()
        if status_of(answer) != 408:
            fail("a slow client was not cut: %r" % answer[:100])
    stop.set()
    pacer.join()
    for s in idle + slow + trickling:
        s.close()


wait_for_server()
browser()
hostile()
sys.exit(1 if failures else 0)
