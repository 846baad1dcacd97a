#!/usr/bin/env python3
"""Hostile-client probe of the HTTP server (raw sockets, python3 only).

Runs against a server that already listens (bench/http/probe.sh starts api_bench_server) and
prints, per scenario, the server's open descriptors and RSS (peak of samples every 100 ms), the
p95 of a normal client's GET /api/search on a keep-alive connection opened before the attack,
how many fresh connections of a normal client were answered, and the load average.

  probe.py --port 18093 --pid PID --token TOKEN [--scenario all|conns|bodies|noread|idle|slowheader]

Scenarios (each figure is measured while the attack runs):
  conns       two processes open CONNS connections each with a half-sent body and hold them;
              then again, opening a new one for every one the server refuses or closes
  bodies      50 clients each send a declared body of 10 MiB - 1 bytes, slowly (256 KiB/s each)
  noread      100 clients pipeline 20 requests for a 1.4 MB file each and never read
  idle        1,000 idle keep-alive connections (one request each), then closed: descriptors
              must come back to where they were
  slowheader  a header trickled one byte a second: the time until the server closes it
"""
import argparse
import multiprocessing
import os
import select
import socket
import statistics
import sys
import threading
import time

HOST = "127.0.0.1"


def proc_stats(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) // 1024
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return fds, rss


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Sampler(threading.Thread):
    """Peak descriptors and RSS of the server while running."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop, self.max_fds, self.max_rss = pid, False, 0, 0

    def run(self):
        while not self.stop:
            try:
                fds, rss = proc_stats(self.pid)
            except OSError:
                return
            self.max_fds, self.max_rss = max(self.max_fds, fds), max(self.max_rss, rss)
            time.sleep(0.1)


def read_response(sock):
    """Reads one response with a Content-Length body; returns the status or None."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    status = int(head[9:12])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return status


class SearchClient(threading.Thread):
    """A normal client: GET /api/search every 20 ms on one keep-alive connection (latencies), and
    every 200 ms on a fresh connection (how many were answered 200)."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token = port, token
        self.req = (f"GET /api/search?q=install HTTP/1.1\r\nHost: x\r\n"
                    f"Authorization: Bearer {token}\r\n\r\n").encode()
        self.stop, self.lat, self.errors, self.fresh_ok, self.fresh_total = False, [], 0, 0, 0
        self.sock = socket.create_connection((HOST, port))
        self.sock.settimeout(10)

    def run(self):
        n = 0
        while not self.stop:
            t0 = time.perf_counter()
            try:
                self.sock.sendall(self.req)
                st = read_response(self.sock)
            except OSError:
                st = None
            if st == 200:
                self.lat.append((time.perf_counter() - t0) * 1000)
            else:
                self.errors += 1
                try:
                    self.sock = socket.create_connection((HOST, self.port), timeout=10)
                except OSError:
                    pass
            n += 1
            if n % 10 == 0:
                self.fresh_total += 1
                try:
                    with socket.create_connection((HOST, self.port), timeout=10) as s:
                        s.settimeout(10)
                        s.sendall(self.req)
                        if read_response(s) == 200:
                            self.fresh_ok += 1
                except OSError:
                    pass
            time.sleep(0.02)

    def p95(self):
        if len(self.lat) < 2:
            return float("nan")
        return statistics.quantiles(self.lat, n=20)[18]


def measure(name, args, attack):
    """Runs attack(stop_event) while sampling; prints one line of figures."""
    fds0, rss0 = proc_stats(args.pid)
    sampler = Sampler(args.pid)
    client = SearchClient(args.port, args.token)
    sampler.start()
    client.start()
    stop = threading.Event()
    t = threading.Thread(target=attack, args=(stop,), daemon=True)
    t.start()
    time.sleep(args.duration)
    load = loadavg()
    client.stop = True
    client.join()
    stop.set()
    t.join()
    time.sleep(0.5)
    sampler.stop = True
    sampler.join()
    fds1, rss1 = proc_stats(args.pid)
    print(f"{name}: server fds {fds0} -> peak {sampler.max_fds} -> {fds1} after; "
          f"RSS {rss0} -> peak {sampler.max_rss} -> {rss1} MB after; "
          f"search p95 {client.p95():.2f} ms over {len(client.lat)} requests, "
          f"{client.errors} failed; fresh connections answered {client.fresh_ok}/{client.fresh_total}; "
          f"load {load}", flush=True)


# ---- Attacks ----------------------------------------------------------------------------------

def hold_half_bodies(port, count, stop_at, retry):
    """Opens `count` connections, each with a header and half a body, and holds them; with
    `retry`, opens a new one for every one the server refuses or closes."""
    req = b"POST /api/index/runs HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"mode\":"
    socks = []
    opened = 0
    while time.time() < stop_at:
        while len(socks) < count and (retry or opened < count) and time.time() < stop_at:
            opened += 1
            try:
                s = socket.create_connection((HOST, port), timeout=2)
                s.sendall(req)
                s.setblocking(False)
                socks.append(s)
            except OSError:
                time.sleep(0.05)
                break
        alive = []
        for s in socks:  # drop the ones the server answered (503) or closed
            try:
                s.recv(1024)
                s.close()
            except BlockingIOError:
                alive.append(s)
            except OSError:
                s.close()
        socks = alive
        time.sleep(0.2)
    for s in socks:
        s.close()


def attack_conns(args, retry):
    def run(stop):
        stop_at = time.time() + args.duration
        procs = [multiprocessing.Process(target=hold_half_bodies,
                                         args=(args.port, args.conns, stop_at, retry))
                 for _ in range(2)]
        for p in procs:
            p.start()
        for p in procs:
            p.join()
    return run


def attack_bodies(args):
    def one(stop, results):
        size = 10 * 1024 * 1024 - 1
        try:
            s = socket.create_connection((HOST, args.port))
            s.sendall(f"POST /api/tokens HTTP/1.1\r\nHost: x\r\nContent-Length: {size}\r\n\r\n".encode())
            sent, block = 0, b"x" * 25600
            while sent < size and not stop.is_set():
                s.sendall(block[: min(len(block), size - sent)])
                sent += min(len(block), size - sent)
                time.sleep(0.1)
                r, _, _ = select.select([s], [], [], 0)
                if r:
                    results.append("answered early")
                    break
            s.close()
        except OSError as e:
            results.append(type(e).__name__)

    def run(stop):
        results = []
        ts = [threading.Thread(target=one, args=(stop, results)) for _ in range(50)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        print(f"  bodies: {results.count('answered early')} of 50 refused early "
              f"(503 from the body budget), others: {len(results) - results.count('answered early')}")
    return run


def attack_noread(args):
    def run(stop):
        req = b"GET /api/docs/swagger-ui-bundle.js HTTP/1.1\r\nHost: x\r\n\r\n" * 20
        socks = []
        for _ in range(100):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((HOST, args.port))
            s.sendall(req)
            socks.append(s)
        stop.wait()
        for s in socks:
            s.close()
    return run


def attack_idle(args):
    def run(stop):
        socks = []
        for _ in range(1000):
            s = socket.create_connection((HOST, args.port))
            s.sendall(b"GET /api/openapi.json HTTP/1.1\r\nHost: x\r\n\r\n")
            read_response(s)
            socks.append(s)
        stop.wait()
        for s in socks:
            s.close()
    return run


def slow_header(args):
    s = socket.create_connection((HOST, args.port))
    t0 = time.time()
    header = b"GET /api/openapi.json HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 100
    closed = None
    for b in header:
        try:
            s.send(bytes([b]))
        except OSError:
            closed = time.time() - t0
            break
        r, _, _ = select.select([s], [], [], 1.0)
        if r and not s.recv(1):
            closed = time.time() - t0
            break
    print(f"slowheader: connection closed by the server after {closed:.2f} s "
          f"(header still incomplete); load {loadavg()}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--scenario", default="all")
    ap.add_argument("--duration", type=float, default=20)
    ap.add_argument("--conns", type=int, default=9000, help="connections per attacking process")
    args = ap.parse_args()
    want = lambda s: args.scenario in ("all", s)
    measure("baseline", args, lambda stop: stop.wait())
    if want("conns"):
        measure(f"conns (2 x {args.conns} half-sent bodies, opened once)", args,
                attack_conns(args, retry=False))
        measure(f"conns (2 x {args.conns} half-sent bodies, reopened as fast as refused)", args,
                attack_conns(args, retry=True))
    if want("bodies"):
        measure("bodies (50 x 10 MiB - 1, slowly)", args, attack_bodies(args))
    if want("noread"):
        measure("noread (100 clients x 20 x 1.4 MB, never read)", args, attack_noread(args))
    if want("idle"):
        measure("idle (1,000 keep-alive connections)", args, attack_idle(args))
    if want("slowheader"):
        slow_header(args)
    fds, rss = proc_stats(args.pid)
    print(f"end: server fds {fds}, RSS {rss} MB", flush=True)


if __name__ == "__main__":
    sys.exit(main())
