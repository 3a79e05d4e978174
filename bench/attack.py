#!/usr/bin/python3
"""Attack run driver (run by bench/attack.sh, which starts the database and passes its settings
in the environment). For each server program, and for each attack class, a fresh server on free
ports (plain and HTTPS), one attacker on 127.0.0.1 for a bounded time, and meanwhile an honest
client on 127.0.0.2 asking GET /hora and GET /getClientes?cod=N every 20 ms, one request per
connection, while the server's memory is sampled every 50 ms. Prints one table, saved to --out.

  attack.py --server before=BIN --server after=BIN [--windows EXE] [--seconds S]
            [--classes LIST] --cert PEM --key PEM --clients N --work DIR --out FILE
"""
import argparse
import asyncio
import base64
import collections
import json
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import free_port  # noqa: E402

MiB = 1 << 20
ATTACKER = "127.0.0.1"
HONEST = "127.0.0.2"  # its own address: the per-address limits aimed at the attacker spare it
PARAM_JSON_MARK = '{"ObjectType":"toParam", "Direction":"'


def now():
    return time.monotonic()


# ---- HTTP over asyncio: one request per connection, as the app does ----

def head(method, target, password=None, extra=(), length=None):
    lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1", "Connection: close"]
    if password is not None:
        token = base64.b64encode(f"root:{password}".encode()).decode()
        lines.append(f"Authorization: Basic {token}")
    lines += extra
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


async def exchange(port, request_head, body=(), source=ATTACKER, whole=False):
    """Sends a head and body chunks (an iterable, so large bodies are streamed), reads the status
    line (`whole`: and the rest of the reply); returns the status as text ("reset" or "closed"
    when there is none)."""
    sock = socket.socket()
    sock.setblocking(False)
    try:
        sock.bind((source, 0))
        await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
        reader, writer = await asyncio.open_connection(sock=sock)
    except OSError:
        sock.close()
        return "refused"
    # The status is read while the body goes: a refusal sent early is seen, not lost to a reset.
    status = asyncio.ensure_future(reader.readline())
    try:
        try:
            writer.write(request_head)
            for chunk in body:
                if status.done():
                    break
                writer.write(chunk)
                await writer.drain()
            await writer.drain()
        except OSError:
            pass
        try:
            line = await status
            if whole:
                await reader.read()
        except OSError:
            return "reset"
        parts = line.split()
        return parts[1].decode() if len(parts) >= 2 and line.startswith(b"HTTP/") else "closed"
    finally:
        status.cancel()
        writer.close()


async def flood(seconds, workers, make):
    """`workers` loops, each sending make(i) = (port, head, body) until the time is up; returns
    the statuses seen and the requests answered per second (those still out at the end are
    dropped)."""
    statuses = collections.Counter()
    t0 = now()

    async def loop(w):
        i = w
        while True:
            statuses[await exchange(*make(i))] += 1
            i += workers

    tasks = [asyncio.create_task(loop(w)) for w in range(workers)]
    await asyncio.sleep(seconds)
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    return statuses, sum(statuses.values()) / (now() - t0)


def counts(statuses):
    return " ".join(f"{k}:{v}" for k, v in sorted(statuses.items()) if v)


def repeat(chunk, total):
    """`total` bytes as repeats of `chunk` (then a cut one): a large body without building it."""
    while total > 0:
        piece = chunk if total >= len(chunk) else chunk[:total]
        total -= len(piece)
        yield piece


# ---- attack classes: each runs for `seconds` and returns what the attacker achieved ----

async def idle(ctx, seconds):
    await asyncio.sleep(seconds)
    return "no attack (the honest client alone)"


def form_names(size):
    """`1=&2=&3=...`, about `size` bytes of distinct empty names."""
    out, length = [], -1
    while length < size:
        out.append(f"{len(out) + 1}=")
        length += len(out[-1]) + 1
    return "&".join(out).encode()


async def form_names_attack(ctx, seconds):
    bodies = {n: form_names(n) for n in (256 * 1024, 512 * 1024)}
    query = form_names(60 * 1024).decode()  # a query under the 64 KiB head cap
    form = "Content-Type: application/x-www-form-urlencoded"
    variants = [(m, t, bodies.get(n)) for m, t, n in
                [("POST", "/", 256 * 1024), ("POST", "/", 512 * 1024),
                 ("POST", "/hora", 256 * 1024), ("POST", "/hora", 512 * 1024),
                 ("GET", "/hora?" + query, None)]]

    def make(i):
        method, target, body = variants[i % len(variants)]
        if body is None:
            return ctx.port, head(method, target), ()
        return ctx.port, head(method, target, None, [form], len(body)), (body,)

    statuses, rate = await flood(seconds, 4, make)
    return f"{rate:.1f} requests/s ended, {counts(statuses)}"


async def json_nesting(ctx, seconds, authorised):
    # A form value holding parameter JSON, cut open after 60 MiB of '['.
    prefix = ("p=" + urllib.parse.quote_plus(
        PARAM_JSON_MARK + 'in", "Encoded":"false", "ValueType":"ovString", "p":')).encode()
    total = 60 * MiB
    chunk = b"[" * MiB
    form = "Content-Type: application/x-www-form-urlencoded"
    password = ctx.password if authorised else None

    def make(i):
        body = [prefix, *repeat(chunk, total - len(prefix))]
        return ctx.port, head("POST", "/hora", password, [form], total), body

    statuses, _ = await flood(seconds, 3, make)
    return f"{sum(statuses.values())} requests of 60 MiB ended, {counts(statuses)}"


def param_list(records):
    """A binary parameter list of `records` empty records (no name, a kind without a value), in
    a multipart "binarydata" part: head, record chunks, tail."""
    record = struct.pack("<qiBBiii", 0, 0, 0, 0, 0, 0, 0)
    header = struct.pack("<iiiq", 6, 0, records, records * len(record))
    part = (b'--B1\r\nContent-Disposition: form-data; name="binarydata"; filename="p"\r\n\r\n'
            + header)
    tail = b"\r\n--B1--\r\n"
    return part, record, tail, len(part) + records * len(record) + len(tail)


async def param_list_attack(ctx, seconds, authorised):
    records = 2_000_000  # 52 MB, under the 64 MiB body cap
    part, record, tail, total = param_list(records)
    chunk = record * 40_000
    extra = ["Content-Type: multipart/form-data; boundary=B1", "binaryrequest: true"]
    password = ctx.password if authorised else None

    def make(i):
        body = [part, *repeat(chunk, records * len(record)), tail]
        return ctx.port, head("POST", "/hora", password, extra, total), body

    statuses, rate = await flood(seconds, 2, make)
    return f"{rate:.2f} requests/s ended, {counts(statuses)}"


def withheld_bodies(port, password, seconds, conns=16, size=48 * MiB):
    """`conns` authorised uploads, each sending `size` bytes of a body one byte longer, then
    waiting; blocking sockets in threads, so the kernel does the copying."""
    chunk = memoryview(b"x" * MiB)
    deadline = now() + seconds
    sent = [0] * conns
    outcome = collections.Counter()
    lock = threading.Lock()

    def one(k):
        with socket.socket() as s:
            try:
                s.bind((ATTACKER, 0))
                s.settimeout(max(0.1, deadline - now()))
                s.connect(("127.0.0.1", port))
                s.sendall(head("POST", "/hora", password,
                               ["Content-Type: application/octet-stream"], size + 1))
                while sent[k] < size:
                    if now() >= deadline:
                        raise TimeoutError
                    s.settimeout(deadline - now())
                    sent[k] += s.send(chunk[:size - sent[k]])
                sent_at = now() - (deadline - seconds)
                s.settimeout(max(0.1, deadline - now()))
                reply = s.recv(64)
                result = (reply.split()[1].decode() if reply.startswith(b"HTTP/") else "closed")
            except TimeoutError:
                result = "held to the end" if sent[k] == size else "still sending at the end"
            except OSError:
                result = "reset"
        with lock:
            outcome[result] += 1
            if sent[k] == size:
                outcome["_last sent at"] = max(outcome["_last sent at"], sent_at)

    threads = [threading.Thread(target=one, args=(k,)) for k in range(conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    last = outcome.pop("_last sent at", 0)
    whole = sum(1 for n in sent if n == size)
    when = f" (the last at {last:.1f}s)" if whole else ""
    return (f"{conns} conns, {sum(sent) / MiB:.0f} MiB sent, {whole} bodies short of their last "
            f"byte{when}; {counts(outcome)}")


async def withheld_bodies_attack(ctx, seconds):
    return await asyncio.to_thread(withheld_bodies, ctx.port, ctx.password, seconds)


def dataset_stream(columns, size):
    """A binary dataset stream ("ADBS", version 15) of one table with `columns` columns and as
    many all-null rows (three bytes each) as fill `size` bytes."""
    names = ["Manager", "TableList", "Table", "ColumnList", "Column", "RowList", "Row", "Name"]
    ix = {n: i for i, n in enumerate(names)}

    def begin(n):
        return bytes([0xFF, ix[n]])

    end = b"\xFE"
    name_prop = struct.pack("<H", ix["Name"])
    cols = b"".join(begin("Column") + name_prop + struct.pack("<I", 2 * len(f"C{c}"))
                    + f"C{c}".encode("utf-16-le") + end for c in range(columns))
    dictionary = b"".join(struct.pack("<H", 2 * len(n)) + n.encode("utf-16-le") for n in names)
    top = (begin("Manager") + begin("TableList") + begin("Table") + begin("ColumnList") + cols
           + end + begin("RowList"))
    bottom = end + end + end + end  # RowList, Table, TableList, Manager
    rows = (size - 12 - len(top) - len(bottom) - len(dictionary)) // 3
    body = top + (begin("Row") + end) * rows + bottom
    return b"ADBS" + struct.pack("<HHI", 15, 0, 12 + len(body)) + body + dictionary


async def dataset_stream_attack(ctx, seconds):
    stream = dataset_stream(2000, 16 * MiB)
    body = (b'--U1\r\nContent-Disposition: form-data; name="DSPedidosItens"; filename="dados.bin"'
            b'\r\nContent-Type: application/octet-stream\r\n\r\n' + stream + b"\r\n--U1--\r\n")
    extra = ["Content-Type: multipart/form-data; boundary=U1"]

    def make(i):
        return ctx.port, head("POST", "/PedidosItens", ctx.password, extra, len(body)), (body,)

    statuses, rate = await flood(seconds, 1, make)
    return f"{rate:.2f} requests/s ended, {counts(statuses)}"


async def guessing(ctx, seconds):
    def make(i):
        return ctx.port, head("GET", "/hora", f"wrong-password-{i:08d}"), ()

    statuses, rate = await flood(seconds, 16, make)
    # The right password from another address, at once.
    t0 = now()
    right = await exchange(ctx.port, head("GET", "/hora", ctx.password), source=HONEST)
    checked = statuses["401"] / seconds
    return (f"{rate:.0f} guesses/s sent, {checked:.1f}/s checked (401), {statuses['429']} "
            f"refused (429); {counts(statuses)}; right password from {HONEST} after: {right} in "
            f"{(now() - t0) * 1000:.0f} ms")


def slots(port, seconds, target=10_000):
    """Opens up to `target` connections, each with a request head cut short, and holds them."""
    socks, failed = [], collections.Counter()
    deadline = now() + seconds
    partial = b"POST /hora HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
    while len(socks) < target and now() < deadline:
        s = socket.socket()
        s.settimeout(1)
        try:
            s.bind((ATTACKER, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(partial)
            socks.append(s)
        except OSError as e:
            s.close()
            failed[e.__class__.__name__] += 1
            if len(failed) and sum(failed.values()) > 200:
                break
    opened = len(socks)
    open_after = now() - (deadline - seconds)
    time.sleep(max(0.0, deadline - now()))
    # Which the server answered (503 when over its cap) or closed meanwhile.
    poller = select.poll()
    by_fd = {s.fileno(): s for s in socks}
    for fd in by_fd:
        poller.register(fd, select.POLLIN)
    answered = collections.Counter()
    for fd, _ in poller.poll(0):
        try:
            data = by_fd[fd].recv(64, socket.MSG_DONTWAIT)
        except OSError:
            data = b""
        answered[data.split()[1].decode() if data.startswith(b"HTTP/") else "closed"] += 1
    for s in socks:
        s.close()
    held = opened - sum(answered.values())
    return (f"{opened} opened in {open_after:.1f}s, {held} still held at the end; "
            f"answered/closed: {counts(answered) or 'none'}; failed: {counts(failed) or 'none'}")


async def slots_attack(ctx, seconds):
    return await asyncio.to_thread(slots, ctx.port, seconds)


def capture_client_hello(groups):
    """The ClientHello that `openssl s_client -groups GROUPS` sends, caught on a socket of ours."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        client = subprocess.Popen(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{listener.getsockname()[1]}",
             "-groups", groups], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(10)
                data = b""
                while len(data) < 5 or len(data) < 5 + struct.unpack(">H", data[3:5])[0]:
                    more = conn.recv(65536)
                    if not more:
                        raise RuntimeError("openssl s_client sent no ClientHello")
                    data += more
                return data[:5 + struct.unpack(">H", data[3:5])[0]]
        finally:
            client.kill()
            client.wait()


async def tls_ffdhe(ctx, seconds):
    """The ClientHello of openssl s_client offering only ffdhe8192, sent again and again (8 at a
    time): each makes the server answer with its share of that group or refuse it."""
    hello = capture_client_hello("ffdhe8192")
    replies = collections.Counter()
    t0 = now()

    async def loop():
        while True:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", ctx.tls_port)
            except OSError:
                replies["refused"] += 1
                continue
            try:
                writer.write(hello)
                record = await reader.read(6)
                kind = {0x16: "server hello", 0x15: "alert"}.get(record[0] if record else -1,
                                                                 "closed")
                replies[kind] += 1
            except OSError:
                replies["reset"] += 1
            finally:
                writer.close()

    tasks = [asyncio.create_task(loop()) for _ in range(8)]
    await asyncio.sleep(seconds)
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    rate = sum(replies.values()) / (now() - t0)
    return f"{rate:.0f} hellos/s answered; {counts(replies)}"


CLASSES = {
    "idle": idle,
    "form-names": form_names_attack,
    "json-nesting": lambda c, s: json_nesting(c, s, False),
    "json-nesting-auth": lambda c, s: json_nesting(c, s, True),
    "param-list": lambda c, s: param_list_attack(c, s, False),
    "param-list-auth": lambda c, s: param_list_attack(c, s, True),
    "withheld-bodies": withheld_bodies_attack,
    "dataset-stream": dataset_stream_attack,
    "guessing": guessing,
    "slots": slots_attack,
    "tls-ffdhe": tls_ffdhe,
}


# ---- the honest client and the memory sampler (a process of their own) ----

def sample_rss(pid, seconds, cap_kib, out):
    """Peak VmRSS of `pid` every 50 ms; a server past the cap is killed (the machine is shared)."""
    end = now() + seconds
    while now() < end:
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS"))
        except (OSError, StopIteration):
            out["gone"] = True
            return
        out["peak_kib"] = max(out.get("peak_kib", 0), rss)
        if rss > cap_kib:
            os.kill(pid, signal.SIGKILL)
            out["killed"] = True
            return
        time.sleep(0.05)


async def honest(port, password, clients, seconds):
    got = {"hora": [], "cli": []}
    errors = collections.Counter()
    loop_end = now() + seconds

    async def one(kind, target):
        t0 = now()
        try:
            status = await asyncio.wait_for(
                exchange(port, head("GET", target, password), source=HONEST, whole=True), 5)
        except asyncio.TimeoutError:
            status = "timeout"
        if status == "200":
            got[kind].append((now() - t0) * 1000)
        else:
            errors[f"{kind} {status}"] += 1

    tasks = []
    tick = now()
    while tick < loop_end:
        tasks.append(asyncio.create_task(one("hora", "/hora")))
        tasks.append(asyncio.create_task(
            one("cli", f"/getClientes?cod={random.randint(1, clients)}")))
        tick += 0.02
        await asyncio.sleep(max(0.0, tick - now()))
    await asyncio.gather(*tasks)
    return got, errors


def honest_main(argv):
    port, password, clients, pid, seconds, cap_mb = argv
    seconds = float(seconds)
    memory = {}
    sampler = threading.Thread(target=sample_rss,
                               args=(int(pid), seconds + 1, int(cap_mb) * 1024, memory))
    sampler.start()
    print("ready", flush=True)
    got, errors = asyncio.run(honest(int(port), password, int(clients), seconds))
    sampler.join()
    json.dump({"got": got, "errors": errors, "memory": memory}, sys.stdout)


# ---- servers ----

class Server:
    def __init__(self, label, command, work, cert, key, password):
        self.label, self.command, self.work = label, command, work
        self.cert, self.key, self.password = cert, key, password
        self.wine = command[0].endswith("wine64")
        self.proc = None

    def start(self, tag):
        self.port = free_port()
        self.tls_port = free_port()
        while self.tls_port == self.port:
            self.tls_port = free_port()
        ini = os.path.join(self.work, f"{self.label}-{tag}.ini")
        with open(ini, "w") as f:
            f.write(f"[Banco]\r\nEndereco=127.0.0.1\r\nPorta={self.port}\r\n")
        env = dict(os.environ, ORVANE_SERVICE_PASSWORD=self.password, ORVANE_ACCESS_LOG="0",
                   ORVANE_TLS_PORT=str(self.tls_port), ORVANE_TLS_CERT_FILE=self.cert,
                   ORVANE_TLS_KEY_FILE=self.key)
        self.log = os.path.join(self.work, f"{self.label}-{tag}.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(self.command + ["--config", ini, "--start-delay", "0"],
                                         stdout=log, stderr=subprocess.STDOUT, env=env,
                                         start_new_session=True)
        deadline = now() + (90 if self.wine else 20)
        while now() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                if asyncio.run(exchange(self.port, head("GET", "/hora", self.password),
                                        source=HONEST)) == "200":
                    self.pid = self.find_pid()
                    return
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        with open(self.log) as f:
            sys.exit(f"{self.label}: the server did not start:\n{f.read()[-2000:]}")

    def find_pid(self):
        """The process whose memory is the server's: under Wine the one running the exe."""
        if not self.wine:
            return self.proc.pid
        exe = os.path.basename(self.command[-1]).lower()
        for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if exe in f.read().decode(errors="replace").lower().split("\0")[0]:
                        return int(pid)
            except OSError:
                pass
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT if self.wine else signal.SIGTERM)
            try:
                self.proc.wait(3)  # a stop waits for the requests under way: not worth it here
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- the run ----

def percentile(values, q):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def run_class(server, name, args):
    server.start(name)
    seconds = min(args.seconds, 3) if name == "idle" else args.seconds
    honest_proc = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "honest", str(server.port), server.password,
         str(args.clients), str(server.pid), str(seconds), str(args.rss_cap_mb)],
        stdout=subprocess.PIPE, text=True)
    honest_proc.stdout.readline()  # ready
    ctx = argparse.Namespace(port=server.port, tls_port=server.tls_port, password=server.password)
    try:
        achieved = asyncio.run(asyncio.wait_for(CLASSES[name](ctx, seconds), seconds + 30))
    except Exception as e:  # a class that breaks says so in its row; the run goes on
        achieved = f"attacker failed: {e.__class__.__name__}: {e}"
    result = json.loads(honest_proc.stdout.read())
    honest_proc.wait()
    memory = result["memory"]
    died = not server.alive() and not memory.get("killed")
    server.stop()
    got, errors = result["got"], result["errors"]
    return {
        "hora": got["hora"], "cli": got["cli"], "errors": sum(errors.values()),
        "error_kinds": errors, "peak_mib": memory.get("peak_kib", 0) / 1024,
        "killed": memory.get("killed", False), "died": died, "achieved": achieved,
    }


def fmt_ms(v):
    return "-" if v is None else f"{v:.1f}" if v < 100 else f"{v:.0f}"


def table(results, servers, classes, cap_mb):
    labels = [s.label for s in servers]
    judged = "after" if "after" in labels else labels[-1]
    cols = ["class", "/hora p50", "/hora p99", "/hora max", "/getClientes p50",
            "/getClientes p99", "honest errors", "peak RSS MiB", "after"]
    rows = []
    for c in classes:
        cells = collections.defaultdict(list)
        for label in labels:
            r = results[(label, c)]
            cells[1].append(fmt_ms(percentile(r["hora"], 0.5)))
            cells[2].append(fmt_ms(percentile(r["hora"], 0.99)))
            cells[3].append(fmt_ms(max(r["hora"], default=None)))
            cells[4].append(fmt_ms(percentile(r["cli"], 0.5)))
            cells[5].append(fmt_ms(percentile(r["cli"], 0.99)))
            cells[6].append(str(r["errors"]))
            rss = f"{r['peak_mib']:.0f}"
            cells[7].append(f">{cap_mb}(killed)" if r["killed"] else rss + ("(died)" if r["died"]
                                                                            else ""))
        last = results[(judged, c)]
        p99 = percentile(last["hora"], 0.99)
        hurts = (p99 is None or p99 >= 50 or last["peak_mib"] >= 256 or last["errors"] > 0
                 or last["killed"] or last["died"])
        rows.append([c] + [" / ".join(cells[k]) for k in range(1, 8)] + ["HURTS" if hurts else "ok"])
    cols[-1] = judged
    widths = [max(len(x) for x in col) for col in zip(cols, *rows)]
    line = lambda r: "  ".join(x.rjust(w) if i else x.ljust(w) for i, (x, w) in
                               enumerate(zip(r, widths)))
    out = [f"Honest client on {HONEST}: latency in ms of 200 replies; each cell: "
           + " / ".join(labels) + f". Last column: {judged} hurt (/hora p99 >= 50 ms, peak "
           "RSS >= 256 MiB, honest errors, killed or died) or ok.", "", line(cols),
           line(["-" * w for w in widths])]
    out += [line(r) for r in rows]
    out += ["", "What the attacker (one client, 127.0.0.1) achieved:"]
    width = max(len(c) for c in classes) + max(len(l) for l in labels) + 3
    for c in classes:
        for label in labels:
            r = results[(label, c)]
            extra = ""
            if r["error_kinds"]:
                extra = " [honest errors: " + counts(collections.Counter(r["error_kinds"])) + "]"
            out.append(f"{c + ' ' + label:<{width}} {r['achieved']}{extra}")
    return "\n".join(out)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "honest":
        return honest_main(sys.argv[2:])
    p = argparse.ArgumentParser()
    p.add_argument("--server", action="append", default=[], help="LABEL=PROGRAM")
    p.add_argument("--windows", help="serverorvane.exe, run with wine64")
    p.add_argument("--seconds", type=float, default=8)
    p.add_argument("--classes", default=",".join(CLASSES))
    p.add_argument("--clients", type=int, required=True, help="highest demo client code")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--rss-cap-mb", type=int, default=4096)
    args = p.parse_args()
    classes = [c.strip() for c in args.classes.split(",") if c.strip()]
    for c in classes:
        if c not in CLASSES:
            sys.exit(f"unknown class {c}; classes: {', '.join(CLASSES)}")
    password = "attack-" + base64.urlsafe_b64encode(os.urandom(12)).decode()
    servers = [Server(label, [path], args.work, args.cert, args.key, password)
               for label, path in (s.split("=", 1) for s in args.server)]
    if args.windows:
        servers.append(Server("windows", ["/usr/lib/wine/wine64", args.windows], args.work,
                              args.cert, args.key, password))
    results = {}
    for server in servers:
        for c in classes:
            t0 = now()
            results[(server.label, c)] = r = run_class(server, c, args)
            print(f"{server.label:>8} {c:<18} {now() - t0:5.1f}s  {r['achieved']}",
                  file=sys.stderr, flush=True)
    text = table(results, servers, classes, args.rss_cap_mb)
    print(text)
    with open(args.out, "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
