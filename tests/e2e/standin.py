"""The stand-in of the maker's web site: HTTPS on 443 and HTTP on 80, every host of the test's
/etc/hosts served by the same handler.

Its pages play the maker's web application. Each page runs tests/e2e/pages/agent.js, which says
hello, reports DOM events and runs the scripts the test sends it (long polling on /e2e/next),
so the test drives the real page in the real engine and reads back what the page saw.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from pathlib import Path

PAGES = Path(__file__).resolve().parent / "pages"


def patience(seconds):
    """How long a wait that takes at most `seconds` on an idle machine may take on this one: the
    limit stretched by the load (the one-minute load average per core) when that is above one.
    A loaded machine is slower, not wrong; a wait ends as soon as what it waits for is there."""
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = 0
    return seconds * max(1.0, load / (os.cpu_count() or 1))


class Channel:
    """What the pages report, and the scripts waiting for them."""

    def __init__(self):
        self.lock = threading.Condition()
        self.hellos = []  # every agent that said hello, in order
        self.events = []  # DOM events the agents saw
        self.results = {}  # (agent id, seq) -> result
        self.commands = {}  # agent id -> the commands sent to it, in order
        self.holds = {}  # name -> threading.Event
        self.requests = []  # (scheme, host, method, path) of every request
        self.log = []  # (seconds, scheme, host, method, path)
        self.seq = 0

    # -- called by the handler -----------------------------------------------------------
    def add(self, kind, item):
        with self.lock:
            if kind == "hello":
                self.hellos.append(item)
                self.commands.setdefault(item["id"], [])
            elif kind == "event":
                item["at"] = time.monotonic()
                self.events.append(item)
            elif kind == "result":
                self.results[(item["id"], item["seq"])] = item
            self.lock.notify_all()

    def next_command(self, agent, after, timeout=20):
        """The agent's first command after sequence number `after`. Commands stay until the
        agent asks past them, so one lost with a broken connection is sent again."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for command in self.commands.get(agent, []):
                    if command["seq"] > after:
                        return command
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def hold(self, name):
        return self._hold_event(name)

    def _hold_event(self, name):
        with self.lock:
            return self.holds.setdefault(name, threading.Event())

    # -- called by the test ----------------------------------------------------------------
    def release(self, name):
        self._hold_event(name).set()

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + patience(timeout)
        with self.lock:
            while True:
                found = predicate()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("timed out waiting for " + what)
                self.lock.wait(left)

    def wait_hello(self, channel, after=0, timeout=30, where=None):
        """The first agent of `channel` that said hello after index `after`."""

        def find():
            for i, h in enumerate(self.hellos[after:], after):
                if h["ch"] == channel and (where is None or where(h)):
                    h["index"] = i
                    return h
            return None

        return self.wait(find, timeout, "a page on channel " + channel)

    def hello_count(self):
        with self.lock:
            return len(self.hellos)

    def event_count(self):
        with self.lock:
            return len(self.events)

    def wait_event(self, name, after=0, timeout=15, agent=None):
        def find():
            for e in self.events[after:]:
                if e["name"] == name and (agent is None or e["id"] == agent):
                    return e
            return None

        return self.wait(find, timeout, "the page event " + name)

    def events_named(self, name, after=0):
        with self.lock:
            return [e for e in self.events[after:] if e["name"] == name]

    def latest(self, channel):
        with self.lock:
            return next((h for h in reversed(self.hellos) if h["ch"] == channel), None)

    def send(self, agent, js):
        """Sends `js`, the body of an async function, to the page of `agent`; gives the
        command's sequence number."""
        with self.lock:
            self.seq += 1
            self.commands.setdefault(agent, []).append({"seq": self.seq, "js": js})
            self.lock.notify_all()
            return self.seq

    def run(self, agent, js, timeout=20):
        """Runs `js` in the page of `agent` and waits for its answer: {"ok": True, "value": ...}
        or {"ok": False, "error": "..."}."""
        seq = self.send(agent, js)
        return self.wait(lambda: self.results.get((agent, seq)), timeout, "the page's answer")

    def requested(self, host, path_prefix, scheme=None):
        with self.lock:
            return [r for r in self.requests if r[1] == host and r[3].startswith(path_prefix)
                    and (scheme is None or r[0] == scheme)]


def make_handler(channel, files):
    """`files` maps a path to (content type, bytes, extra headers) served on every host."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def scheme(self):
            return "https" if isinstance(self.connection, ssl.SSLSocket) else "http"

        def host(self):
            return (self.headers.get("Host") or "").split(":")[0].lower()

        def send(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def page(self, name):
            return (PAGES / name).read_bytes()

        def record(self):
            with channel.lock:
                channel.requests.append((self.scheme(), self.host(), self.command, self.path))
                channel.log.append((time.monotonic(),) + channel.requests[-1])

        def do_POST(self):
            self.record()
            length = int(self.headers.get("Content-Length") or 0)
            data = self.rfile.read(length)
            path = urllib.parse.urlsplit(self.path).path
            kinds = {"/e2e/hello": "hello", "/e2e/event": "event", "/e2e/result": "result"}
            if path not in kinds:
                return self.send(404)
            try:
                item = json.loads(data)
            except ValueError:
                return self.send(400)
            item["origin"] = self.headers.get("Origin")
            channel.add(kinds[path], item)
            self.send(204)

        def do_GET(self):
            self.record()
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            host, path = self.host(), url.path
            if path == "/e2e/agent.js":
                return self.send(200, self.page("agent.js"), "text/javascript; charset=utf-8")
            if path == "/e2e/next":
                after = int(query.get("after", ["0"])[0])
                command = channel.next_command(query.get("id", [""])[0], after)
                if command is None:
                    return self.send(204)
                return self.send(200, json.dumps(command).encode(), "application/json")
            if path == "/e2e/hold":
                released = channel.hold(query.get("name", [""])[0]).wait(60)
                return self.send(200 if released else 504)
            if path == "/e2e/sign-in":
                # A sign-in as a site keeps it: one cookie for ten days, one for the session.
                return self.send(204, headers=[
                    ("Set-Cookie", "signin=ten-days; Max-Age=864000; Path=/; Secure; HttpOnly"),
                    ("Set-Cookie", "tab=session; Path=/; Secure; HttpOnly")])
            if path == "/e2e/cookies":
                names = sorted(c.strip() for c in (self.headers.get("Cookie") or "").split(";"))
                return self.send(200, json.dumps([c for c in names if c]).encode(),
                                 "application/json")
            if path in files:
                ctype, body, headers = files[path]
                return self.send(200, body, ctype, headers)
            if host == "fonts.googleapis.com":
                return self.send(200, b"", "text/css; charset=utf-8")
            if path == "/desktop-version.json":
                return self.send(200, b'{"version":"1.2.0"}', "application/json")
            if host == "challenges.cloudflare.com" and path == "/e2e/frame":
                return self.send(200, self.page("frame.html"), "text/html; charset=utf-8")
            if host == "accounts.google.com" and path.startswith("/o/oauth2/"):
                return self.send(200, self.page("provider.html"), "text/html; charset=utf-8")
            if host in ("nimbra.app", "www.nimbra.app", "nimbrahq.com", "app.nimbrahq.com"):
                if path == "/auth/start":
                    return self.send(200, self.page("auth-start.html"), "text/html; charset=utf-8")
                if path.startswith("/app/") or path.startswith("/auth/done"):
                    if "slow" in query:
                        return self.slow_page()
                    return self.send(200, self.page("app.html"), "text/html; charset=utf-8")
            self.send(404, b"not found")

        def slow_page(self):
            """The app page in two parts: the second waits for the test's release of the hold
            "slow-body", so the page is committed but not finished meanwhile."""
            body = self.page("app.html")
            cut = body.index(b"<!-- slow -->")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[:cut] + b"<!--" + b" " * 2048 + b"-->\n")
            self.wfile.flush()
            channel.hold("slow-body").wait(60)
            self.wfile.write(body[cut:])
            self.wfile.flush()
            self.close_connection = True

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A page that went away mid-answer is normal here; anything else is shown.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


class StandIn:
    def __init__(self, cert, key, files, address="0.0.0.0"):
        self.channel = Channel()
        self.handler = make_handler(self.channel, files)
        self.cert, self.key, self.address = cert, key, address
        self.up()

    def up(self):
        """The site answers on its ports."""
        self.https = Server((self.address, 443), self.handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.https.socket = context.wrap_socket(self.https.socket, server_side=True)
        self.http = Server((self.address, 80), self.handler)
        for server in (self.https, self.http):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def down(self):
        """The site is down: its ports refuse connections."""
        for server in (self.https, self.http):
            server.shutdown()
            server.server_close()

    def close(self):
        for server in (self.https, self.http):
            server.shutdown()
