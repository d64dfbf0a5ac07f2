#!/usr/bin/env python3
"""The whole program at idle, beside WebKitGTK's own MiniBrowser on the same local page: the
time from the start to the page's load event, and the proportional set size (PSS) of the
whole process tree some seconds after it, per process; with --cpu instead, the CPU time and
the wake-ups of the whole tree over an idle minute with the window shown, then hidden. The
main figure is PSS counted among the tree's own processes (read from the page maps, as root):
the kernel's PSS of a shared library falls whenever another program on the machine maps it
too, so it says as much about the machine as about the program; the kernel's figures are
printed beside it. Started by idle-bench.sh, which gives it a private display, session bus,
network and /etc/hosts; each run gets a HOME and XDG folders of its own. The programs run in turns (nimbra, MiniBrowser, nimbra, ...) so that both
meet the same machine, and the figures are the medians of the runs.

With --cpu a panel's tray host stands by (tests/gtk/sni_watcher.py), so that nimbra's status
icon registers as on a desktop. Hidden means nimbra's own Close Window (its window goes to the
status icon), and for MiniBrowser, which has no such place, its window minimised. A wake-up is
a voluntary context switch of any thread of the tree: each one is a sleep that ended."""

import argparse
import array
import collections
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# A stand-in of a mail application's first screen: some markup, a style sheet, a script, and
# the load event reported to the server (which times it for both programs alike).
PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Inbox</title>
<style>
  body { background: #0f1113; color: #e8e6e1; font: 15px sans-serif; margin: 0; }
  main { padding: 24px 32px; }
  h1 { font-size: 22px; font-weight: 500; }
  li { margin: 6px 0; padding: 6px; border-bottom: 1px solid #252729; }
  .from { font-weight: 600; margin-right: 12px; }
  .subject { color: #a8a5a0; }
</style>
</head>
<body>
<main>
  <h1>Inbox</h1>
  <input type="search" placeholder="Search mail">
  <ul id="list"></ul>
</main>
<script>
  var list = document.getElementById('list');
  for (var i = 0; i < 60; i++) {
    var li = document.createElement('li');
    li.innerHTML = '<span class="from">Sender ' + i + '</span>' +
      '<span class="subject">Statement for March, message number ' + i + '</span>';
    list.appendChild(li);
  }
  window.addEventListener('load', function () {
    fetch('/loaded', { method: 'POST', body: 'x' }).catch(function () {});
  });
</script>
</body>
</html>
"""

KINDS = ("UI process", "web process", "network process", "other")


class Server:
    """The page, and the load event's report: the time it arrived."""

    def __init__(self, port):
        self.loaded = threading.Event()
        self.loaded_at = 0.0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body=b"", ctype="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.startswith("/app/"):
                    return self.send(200, PAGE.encode(), "text/html; charset=utf-8")
                self.send(404, b"not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.rfile.read(length)
                if self.path == "/loaded":
                    owner.loaded_at = time.monotonic()
                    owner.loaded.set()
                self.send(204)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def children(pid):
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += children(p)
    return pids


def kind_of(pid, root):
    if pid == root:
        return "UI process"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    if comm.startswith("WebKitWebProces"):
        return "web process"
    if comm.startswith("WebKitNetworkPr"):
        return "network process"
    return "other"


def rollup(pid):
    """The kernel's PSS and the private (USS) bytes of one process."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name == "Pss":
                    pss = int(rest.split()[0]) * 1024
                elif name in ("Private_Clean", "Private_Dirty"):
                    private += int(rest.split()[0]) * 1024
    except OSError:
        pass
    return pss, private


PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
ZEROS = bytes(4096)


def frames(pid):
    """The physical frames the process has in memory (root reads them from its pagemap); only
    mappings with resident pages are read, and an all-absent stretch is skipped whole."""
    out = []
    try:
        ranges = []
        with open(f"/proc/{pid}/smaps") as f:
            span = None
            for line in f:
                head = line.split(" ", 1)[0]
                if "-" in head and ":" not in head:
                    lo, hi = head.split("-")
                    fields = line.split(None, 5)
                    span = (int(lo, 16), int(hi, 16), fields[5].strip() if len(fields) > 5 else "")
                elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                    ranges.append(span)
        with open(f"/proc/{pid}/pagemap", "rb") as pm:
            for lo, hi, name in ranges:
                pm.seek(lo // PAGE_BYTES * 8)
                left = (hi - lo) // PAGE_BYTES * 8
                while left:
                    chunk = pm.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    left -= len(chunk)
                    for at in range(0, len(chunk), 4096):
                        piece = chunk[at:at + 4096]
                        if piece == ZEROS[:len(piece)]:
                            continue
                        for entry in array.array("Q", piece):
                            if entry & PRESENT and entry & PFN_MASK:
                                out.append((entry & PFN_MASK, name))
    except OSError:
        return None
    return out


def tree_pss(pids):
    """PSS counted among the tree's own processes only: a page mapped by n of them counts 1/n
    to each. Unlike the kernel's PSS it does not fall when another program on the machine
    (another WebKit instance, a test) maps the same library pages. None without root."""
    per = {p: frames(p) for p in pids}
    if any(v is None or (v == [] and os.path.exists(f"/proc/{p}")) for p, v in per.items()):
        return None
    count = collections.Counter()
    for v in per.values():
        count.update({f for f, _ in v})
    return {p: {f: name for f, name in v} for p, v in per.items()}, count


def private_home(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                      ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700)
        env[name] = path
    return env


def stop(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}/stat")
                                                  and not zombie(p) for p in pids):
            time.sleep(0.05)


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def one_run(name, argv, extra_env, server, url, settle, timeout, dump=None):
    work = tempfile.mkdtemp(prefix=f"idle-{name}-")
    env = private_home(work)
    env.update(extra_env)
    server.loaded.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv + ([] if name == "nimbra" else [url]), env=env,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))
    try:
        if not server.loaded.wait(timeout):
            sys.stderr.write(f"idle bench: {name} reported no load event in {timeout} s\n")
            sys.stderr.write(open(os.path.join(work, "log")).read()[-2000:])
            return None
        load_ms = (server.loaded_at - start) * 1000
        time.sleep(settle)
        pss = dict.fromkeys(KINDS, 0)
        private = dict.fromkeys(KINDS, 0)
        own = dict.fromkeys(KINDS, 0)
        pids = tree(proc.pid)
        shares = tree_pss(pids)
        for p in pids:
            k = kind_of(p, proc.pid)
            if dump and shares:
                os.makedirs(dump, exist_ok=True)
                # Where each process's share lies, by mapping: for finding a cause.
                by_name = collections.Counter()
                for f, where in shares[0][p].items():
                    by_name[where or "[anon]"] += PAGE_BYTES / shares[1][f]
                with open(os.path.join(dump, f"{name}-{k.split()[0]}.txt"), "w") as out:
                    for where, n in by_name.most_common():
                        out.write(f"{n / 1024:10.0f} kB  {where}\n")
            a, b = rollup(p)
            pss[k] += a
            private[k] += b
            if shares:
                own[k] += sum(PAGE_BYTES / shares[1][f] for f in shares[0][p])
        return {"load_ms": load_ms, "pss": pss, "private": private, "own": own if shares else None}
    finally:
        stop(tree(proc.pid))
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


# ---- --cpu: CPU time and wake-ups over an idle minute ------------------------------------

TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def counters(pids, root):
    """Per process of the tree: its kind, its CPU time in clock ticks (all its threads, those
    gone too) and, per thread now alive, its name, voluntary context switches and CPU ticks."""
    out = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])  # utime, stime
            switches = {}
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith("Name:"):
                            name = line.split(None, 1)[1].strip()
                        elif line.startswith("voluntary_ctxt_switches:"):
                            switches[task] = (name, int(line.split()[1]))
                with open(f"/proc/{p}/task/{task}/stat") as f:
                    own = f.read().rsplit(")", 1)[1].split()
                switches[task] += (int(own[11]) + int(own[12]),)
        except OSError:
            continue  # gone meanwhile
        out[p] = (kind_of(p, root), ticks, switches)
    return out


def idle_costs(before, after, threads=None):
    """CPU milliseconds and wake-ups per kind between two counters() of the same tree: a
    process or thread that came meanwhile counts whole, one that went is lost. `threads`, a
    dict, receives [wake-ups, CPU ms] per kind and thread name."""
    cpu = dict.fromkeys(KINDS, 0.0)
    wakeups = dict.fromkeys(KINDS, 0)
    for p, (k, ticks, switches) in after.items():
        _, ticks0, switches0 = before.get(p, (k, 0, {}))
        cpu[k] += (ticks - ticks0) * TICK_MS
        for t, (name, n, own) in switches.items():
            _, n0, own0 = switches0.get(t, (name, 0, 0))
            wakeups[k] += n - n0
            if threads is not None:
                seen = threads.setdefault(f"{k}: {name}", [0, 0.0])
                seen[0] += n - n0
                seen[1] += (own - own0) * TICK_MS
    return cpu, wakeups


def x_tool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout


def shown_window(pid):
    """The program's visible top-level window with a name (its main window)."""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        for w in x_tool("search", "--onlyvisible", "--pid", str(pid)).split():
            if x_tool("getwindowname", w).strip():
                return w
        time.sleep(0.2)
    return None


def map_state(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    return next((l.split(":", 1)[1].strip() for l in out.splitlines() if "Map State:" in l), "")


def hide(name, wid):
    if name == "nimbra":
        # Close Window, as the user closes it: the window goes to the status icon.
        x_tool("windowactivate", "--sync", wid)
        time.sleep(0.3)
        x_tool("key", "--clearmodifiers", "ctrl+shift+w")
    else:
        x_tool("windowminimize", "--sync", wid)
    deadline = time.monotonic() + 10
    while map_state(wid) == "IsViewable":
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def cpu_run(name, argv, extra_env, server, url, args):
    work = tempfile.mkdtemp(prefix=f"idle-{name}-")
    env = private_home(work)
    env.update(extra_env)
    server.loaded.clear()
    proc = subprocess.Popen(argv + ([] if name == "nimbra" else [url]), env=env,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))
    try:
        if not server.loaded.wait(args.timeout):
            sys.stderr.write(f"idle bench: {name} reported no load event in {args.timeout} s\n")
            sys.stderr.write(open(os.path.join(work, "log")).read()[-2000:])
            return None
        wid = shown_window(proc.pid)
        if wid is None:
            sys.stderr.write(f"idle bench: no window of {name} on the display\n")
            return None
        result = {}
        for state in ("shown", "hidden"):
            if state == "hidden" and not hide(name, wid):
                sys.stderr.write(f"idle bench: {name}'s window did not hide\n")
                return None
            time.sleep(args.settle)
            before = counters(tree(proc.pid), proc.pid)
            time.sleep(args.idle)
            threads = {}
            result[state] = idle_costs(before, counters(tree(proc.pid), proc.pid), threads)
            cpu, wakeups = result[state]
            print(f"  {name:<11} {state:<6} CPU {sum(cpu.values()):8.0f} ms  "
                  f"wake-ups {sum(wakeups.values()):7d}  (" +
                  ", ".join(f"{k}: {cpu[k]:.0f} ms, {wakeups[k]}" for k in KINDS) + ")",
                  flush=True)
            if args.threads:
                for thread, (n, ms) in sorted(threads.items(), key=lambda t: -t[1][1])[:8]:
                    print(f"      {ms:7.0f} ms {n:7d}  {thread}")
        return result
    finally:
        stop(tree(proc.pid))
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def cpu_main(args, programs, server, url):
    # A panel's tray host, for nimbra's status icon; not part of either tree.
    watcher = subprocess.Popen(
        ["/usr/bin/python3", "-B",
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/gtk/sni_watcher.py")],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        results = {}
        for name, argv, env in programs:
            r = cpu_run(name, argv, env, server, url, args)
            if r is None:
                return 1
            results[name] = r
    finally:
        watcher.terminate()
        watcher.wait()
    print(f"\nidle bench: {url}, one run each, {args.idle:g} s of idle from {args.settle:g} s "
          "after the load event (shown) and after hiding (hidden); CPU ms and wake-ups")
    names = list(results)
    print(f"{'':<16}" + "".join(f"{n + ' ' + s:>24}" for s in ("shown", "hidden") for n in names))
    for k in KINDS + ("whole tree",):
        row = f"{k:<16}"
        for state in ("shown", "hidden"):
            for n in names:
                cpu, wakeups = results[n][state]
                c = sum(cpu.values()) if k == "whole tree" else cpu[k]
                w = sum(wakeups.values()) if k == "whole tree" else wakeups[k]
                row += f"{c:>14.0f} ms {w:>6d}"
        print(row)
    if len(names) == 2:
        for state in ("shown", "hidden"):
            mine, theirs = (results[n][state] for n in ("nimbra", "MiniBrowser"))
            ratio = lambda a, b: f"{a / b:.2f}x" if b else "n/a"
            print(f"{state}: nimbra / MiniBrowser CPU "
                  f"{ratio(sum(mine[0].values()), sum(theirs[0].values()))}, wake-ups "
                  f"{ratio(sum(mine[1].values()), sum(theirs[1].values()))} (target 1.0x)")
    return 0


def median_of(runs, field):
    return {k: statistics.median(r[field][k] for r in runs) for k in KINDS}


def field(r):
    return "own" if r["own"] else "pss"


def mib(b):
    return b / (1 << 20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nimbra", required=True)
    ap.add_argument("--minibrowser", required=True)
    ap.add_argument("--host", default="nimbra.app")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=3.0,
                    help="seconds after the load event (with --cpu: and after hiding)")
    ap.add_argument("--cpu", action="store_true",
                    help="CPU time and wake-ups over an idle time, shown and hidden, one run")
    ap.add_argument("--idle", type=float, default=60.0, help="with --cpu: the idle seconds")
    ap.add_argument("--threads", action="store_true",
                    help="with --cpu: the threads that used most CPU (for finding a cause)")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--env", action="append", default=[],
                    help="NAME=VALUE for nimbra only (to switch one cause off)")
    ap.add_argument("--only", choices=("nimbra", "MiniBrowser"))
    ap.add_argument("--by-mapping", help="a folder that receives, per process of the last run, "
                    "its share by mapping (for finding a cause)")
    args = ap.parse_args()

    server = Server(0)
    url = f"http://{args.host}:{server.port}/app/"
    nimbra_env = {"NIMBRA_URL": url}
    for item in args.env:
        k, _, v = item.partition("=")
        nimbra_env[k] = v
    programs = [("nimbra", [args.nimbra], nimbra_env),
                ("MiniBrowser", [args.minibrowser], {})]
    if args.only:
        programs = [p for p in programs if p[0] == args.only]
    if args.cpu:
        return cpu_main(args, programs, server, url)
    results = {p[0]: [] for p in programs}
    for i in range(args.runs):
        for name, argv, env in programs:
            r = one_run(name, argv, env, server, url, args.settle, args.timeout,
                        args.by_mapping if i == args.runs - 1 else None)
            if r is None:
                return 1
            results[name].append(r)
            print(f"  run {i + 1} {name:<11} load {r['load_ms']:6.0f} ms  " +
                  "  ".join(f"{k.split()[0]} {mib(r[field(r)][k]):5.1f}" for k in KINDS[:3]) +
                  f"  tree {mib(sum(r[field(r)].values())):6.1f} MiB", flush=True)

    # The tree's own PSS where it could be read (root), else the kernel's.
    main_field = "own" if all(r["own"] for rs in results.values() for r in rs) else "pss"
    what = ("PSS among the tree's own processes" if main_field == "own" else "PSS")
    print(f"\nidle bench: {args.runs} run(s) each, {url}, {what} {args.settle:g} s after the "
          "load event, medians in MiB [kernel PSS, private]")
    names = list(results)
    med = {n: {f: median_of(rs, f) for f in (main_field, "pss", "private")}
           for n, rs in results.items()}
    for n in names:
        for f in med[n]:
            med[n][f]["whole tree"] = statistics.median(sum(r[f].values()) for r in results[n])
    print(f"{'':<16}" + "".join(f"{n:>30}" for n in names))
    for k in KINDS + ("whole tree",):
        row = f"{k:<16}"
        for n in names:
            m = med[n]
            row += f"{mib(m[main_field][k]):>12.1f} [{mib(m['pss'][k]):6.1f} {mib(m['private'][k]):6.1f}]"
        if len(names) == 2 and k != "other" and med["MiniBrowser"][main_field][k]:
            row += f"  {med['nimbra'][main_field][k] / med['MiniBrowser'][main_field][k]:5.2f}x"
        print(row)
    load = {n: statistics.median(r["load_ms"] for r in results[n]) for n in names}
    for n in names:
        print(f"start to load event, {n}: {load[n]:.0f} ms")
    if len(names) == 2:
        whole = {n: med[n][main_field]["whole tree"] for n in names}
        print(f"idle PSS nimbra / MiniBrowser: {whole['nimbra'] / whole['MiniBrowser']:.2f}x "
              "(target 1.05x)")
        print(f"start to load event nimbra / MiniBrowser: {load['nimbra'] / load['MiniBrowser']:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
