"""The end-to-end checks, run by run-e2e.sh inside its namespace, display and D-Bus session.

One run of the program covers them all, in the order a user might meet them: start-up, the
watched folder through the real folder dialog, the access rule, navigation, the menu, saving a
download through the real save dialog, printing, deep links through a second launch, the sign-in
pop-up, hiding and showing the window through the status icon, and quitting from it. Each check
records what it saw; the report goes to OUTPUT/report.txt and to standard output.

E2E_ONLY=word,word runs start-up and only the checks whose names hold one of the words.
"""

import argparse
import base64
import json
import os
import queue
import random
import subprocess
import sys
import threading
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import standin  # noqa: E402

ESCAPE_LINE = "escape_fullscreen: Escape will no longer exit fullscreen"
APP_URL = "https://nimbra.app/app/"
SOURCE = Path(__file__).resolve().parents[2]


class Failed(Exception):
    pass


class Tray:
    """The status icon as a panel sees it, through the GTK tests' own StatusNotifierWatcher
    (tests/gtk/sni_watcher.py): it says "watching", then one JSON line for the registered
    item, and clicks the item's menu entries named on its input, or the icon itself."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(SOURCE / "tests/gtk/sni_watcher.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.strip()) for l in self.proc.stdout],
                         daemon=True).start()
        self.item = None
        expect(self.lines.get(timeout=standin.patience(10)) == "watching",
               "the watcher did not start")

    def registered(self, timeout=20):
        if self.item is None:
            self.item = json.loads(self.lines.get(timeout=standin.patience(timeout)))
        return self.item

    def click(self, label):
        self.send("click %s" % label)

    def left_click(self):
        self.send("activate")  # what a panel calls on a left click

    def send(self, line):
        self.registered()  # the watcher knows the item once it has read it
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def expect(condition, message):
    if not condition:
        raise Failed(message)


class Report:
    def __init__(self, out, name="report.txt"):
        self.out = out
        self.name = name
        self.rows = []

    @staticmethod
    def lines(name, ok, saw, why, seconds):
        lines = ["%s %s (%.1f s)" % ("PASS" if ok else "FAIL", name, seconds)]
        lines += ["    saw: " + s for s in saw]
        if why:
            lines.append("    " + why.replace("\n", "\n    "))
        return lines

    def check(self, name, fn, fatal=False):
        only = os.environ.get("E2E_ONLY")
        if only and not fatal and not any(part in name for part in only.split(",")):
            return
        started = time.monotonic()
        saw = []
        try:
            fn(saw)
            ok, why = True, ""
        except Exception as e:  # every failure is reported; a fatal one ends the run
            ok = False
            why = "".join(traceback.format_exception_only(type(e), e)).strip()
            if not isinstance(e, (Failed, TimeoutError)):
                why += "\n" + traceback.format_exc()
        row = (name, ok, saw, why, time.monotonic() - started)
        self.rows.append(row)
        print("\n".join(self.lines(*row)), flush=True)
        if fatal and not ok:
            raise Failed("cannot go on after: " + name)

    def write(self):
        text = "".join(line + "\n" for row in self.rows for line in self.lines(*row))
        (self.out / self.name).write_text(text)
        return all(row[1] for row in self.rows)


# ---- X11 helpers ---------------------------------------------------------------------------

def run(*cmd, check=True, timeout=20, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True,
                            timeout=standin.patience(timeout), **kw)
    if check and result.returncode != 0:
        raise Failed("%s failed (%d): %s" % (" ".join(cmd), result.returncode, result.stderr.strip()))
    return result


def windows(*args):
    result = run("xdotool", "search", *args, check=False)
    return [int(w) for w in result.stdout.split()]


def window_name(wid):
    return run("xdotool", "getwindowname", str(wid), check=False).stdout.strip()


def map_state(wid):
    for line in run("xwininfo", "-id", str(wid), check=False).stdout.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "gone"


def wait_for(predicate, timeout, what, step=0.1):
    deadline = time.monotonic() + standin.patience(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(step)


def keys(wid, *names):
    run("xdotool", "windowactivate", "--sync", str(wid), check=False)
    time.sleep(0.2)
    run("xdotool", "key", "--clearmodifiers", "--delay", "80", *names)


def paste_into_dialog(wid, text, location=True):
    """Puts `text` on the clipboard and pastes it into the dialog's location (or name) field."""
    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clip.stdin.write(text.encode())
    clip.stdin.close()
    time.sleep(0.2)
    try:
        names = (["ctrl+l"] if location else []) + ["ctrl+a", "ctrl+v"]
        keys(wid, *names)
        time.sleep(0.3)
        keys(wid, "Return")
    finally:
        clip.terminate()
        clip.wait()


# ---- test data -----------------------------------------------------------------------------

def make_pdf(text):
    """A one-page PDF with one line of text, with a correct cross-reference table."""
    content = ("BT /F1 24 Tf 72 760 Td (%s) Tj ET" % text).encode()
    objects = [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 4 0 R>>>>"
        b"/Contents 5 0 R>>",
        b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
        b"<</Length %d>>stream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def make_watched_folder(home):
    """Documents/Bills with files that are listed, and names and kinds that are not."""
    root = home / "Documents" / "Bills"
    (root / "2024").mkdir(parents=True)
    (root / "__MACOSX").mkdir()
    rng = random.Random(7)
    files = {
        "2024/March.PDF": make_pdf("MARCH BILL"),
        "Invoice-001.pdf": bytes(rng.randrange(256) for _ in range(40000)),
        "notes.txt": "Gas, water and the ledger\n".encode(),
        "scan.md": b"# not a document kind",
        "Thumbs.db": b"junk",
        ".hidden.pdf": b"hidden",
        "__MACOSX/x.pdf": b"junk",
        "empty.pdf": b"",
    }
    for rel, data in files.items():
        (root / rel).write_bytes(data)
    (root / "link.pdf").symlink_to(root / "Invoice-001.pdf")
    listed = ["2024/March.PDF", "Invoice-001.pdf", "notes.txt"]
    expected = []
    for rel in listed:
        st = (root / rel).stat()
        expected.append({"rel_path": rel, "size": st.st_size, "modified_ms": st.st_mtime_ns // 1000000})
    return root, files, expected


# ---- the checks ----------------------------------------------------------------------------

class E2E:
    def __init__(self, args):
        self.start_session(args, "report.txt")
        self.nimbra = args.nimbra
        self.opened = self.out / "opened.txt"
        self.printed = self.out / "printed.pdf"

        rng = random.Random(11)
        self.statement = bytes(range(256)) + bytes(rng.randrange(256) for _ in range(300000))
        self.invoice = make_pdf("E2E INVOICE 2024-03 TOTAL 42.00")
        files = {
            "/files/download/statement": (
                "application/octet-stream", self.statement,
                [("Content-Disposition", 'attachment; filename="Statement 2024-03.pdf"')]),
            "/files/invoice.pdf": ("application/pdf", self.invoice, []),
        }
        self.site = standin.StandIn(args.cert, args.key, files, args.address)
        self.ch = self.site.channel
        self.tray = Tray()
        self.bills, self.bill_files, self.bills_listing = make_watched_folder(self.home)
        self.proc = None
        self.main_wid = None

    # -- helpers --

    def start_session(self, args, report_name):
        """What every session has: its output folder, screenshots, HOME and report."""
        self.out = Path(args.out)
        self.shots = self.out / "screenshots"
        self.shots.mkdir(exist_ok=True)
        self.home = Path(os.environ["HOME"])
        self.report = Report(self.out, report_name)

    def shot(self, name, window="root", crop=None):
        path = self.shots / (name + ".png")
        run("import", "-window", str(window), *(["-crop", crop] if crop else []), str(path),
            check=False, timeout=30)
        return str(path.relative_to(self.out))

    def value(self, code, agent=None, timeout=20):
        """What the script `code` (an async function's body) gives in the page of `agent`,
        by default the page in the main window now."""
        result = self.ch.run(agent or self.ch.latest("main")["id"], code, timeout)
        expect(result["ok"], "the page's script failed: %s" % result.get("error"))
        return result["value"]

    def navigate_main(self, url, where=None):
        """Sends the main window to `url`; gives the new page's hello. (The old page's answer
        may be lost with the page, so none is awaited.)"""
        after = self.ch.hello_count()
        self.ch.send(self.ch.latest("main")["id"], "location.href = %s" % json.dumps(url))
        return self.ch.wait_hello("main", after, 30, where)

    def opened_lines(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def second_launch(self, link):
        return subprocess.run([self.nimbra, link], capture_output=True, text=True, timeout=30)

    def nimbra_windows(self, visible=True):
        return [w for w in windows(*(["--onlyvisible"] if visible else []), "--pid", str(self.proc.pid))
                if window_name(w)]

    # -- the run --
    def run(self):
        r = self.report
        try:
            r.check("start-up", self.check_startup, fatal=True)
            r.check("status icon registered", self.check_icon)
            r.check("watched folder round trip through the folder dialog", self.check_watch_folder)
            r.check("read_watch_file refused on http and from a cross-origin frame", self.check_acl)
            r.check("navigation: outside links to the opener, file address refused", self.check_navigation)
            r.check("menu: Control+N and the zoom items", self.check_menu)
            r.check("download saved through the save dialog", self.check_download)
            r.check("PDF handed to the print path", self.check_print)
            r.check("deep links through a second launch", self.check_deep_links)
            r.check("sign-in pop-up", self.check_oauth)
            r.check("Close Window hides, the status icon's Open Nimbra shows", self.check_hide_show)
            r.check("a left click on the status icon shows and focuses the hidden window",
                    self.check_icon_left_click)
            r.check("Quit from the status icon", self.check_quit)
            r.check("standard error over the whole run", self.check_stderr)
        except Failed as e:
            print("stopped: %s" % e, flush=True)
        finally:
            with self.ch.lock:
                first = self.ch.log[0][0] if self.ch.log else 0
                log = ["%8.3f %s://%s %s %s\n" % ((t - first,) + tuple(rest)) for t, *rest in self.ch.log]
            (self.out / "requests.log").write_text("".join(log))
            if self.proc and self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.tray.close()
        return r.write()

    def check_startup(self, saw):
        env = dict(os.environ, ZORVANE_PRINT_TO_FILE=str(self.printed))
        self.stderr_path = self.out / "nimbra.stderr"
        self.stdout_path = self.out / "nimbra.stdout"
        self.proc = subprocess.Popen([self.nimbra], env=env, stdin=subprocess.DEVNULL,
                                     stdout=open(self.stdout_path, "wb"),
                                     stderr=open(self.stderr_path, "wb"))
        started = time.monotonic()
        main = self.ch.wait_hello("main", 0, 60)
        saw.append("first page in the main window: %s, %.1f s after launch" %
                   (main["href"], time.monotonic() - started))
        first = self.ch.requests[0]
        saw.append("first request to the stand-in: %s://%s %s %s" % first)
        expect(main["href"] == APP_URL, "the main window did not open " + APP_URL)
        expect(first[:2] == ("https", "nimbra.app") and first[3] == "/app/",
               "the first request was not the built-in address")

        early = main["early"]
        flags = early["flags"]
        saw.append("bridge before the page's first script: present=%s, electronAPI===desktopAPI=%s" %
                   (early["hasApi"], early["sameObject"]))
        saw.append("flags: " + json.dumps({k: v for k, v in flags.items() if v != "function"}))
        saw.append("navigator.userAgent ends: ...%s" % early["userAgent"][-40:])
        saw.append("root classes: %r" % early["rootClass"])
        expect(early["hasApi"] and early["sameObject"], "the bridge object was not there first")
        expected_flags = {"isElectron": True, "isZorvane": True, "platform": "linux",
                          "oauthViaBrowser": False, "workspaceTabs": True, "turnstileFrames": True,
                          "watchFolder": True, "mailtoHandler": False}
        for key, want in expected_flags.items():
            expect(flags.get(key) == want, "flag %s is %r, not %r" % (key, flags.get(key), want))
        expect(early["keys"] == [
            "isElectron", "isZorvane", "platform", "oauthViaBrowser", "workspaceTabs",
            "turnstileFrames", "watchFolder", "pickWatchFolder", "watchFolderStatus",
            "clearWatchFolder", "scanWatchFolder", "readWatchFile", "openExternal", "printPdf",
            "openOAuthWindow", "setBadgeCount", "mailtoHandler", "getDefaultMailApp",
            "setDefaultMailApp", "minimize", "maximize", "close"], "members: %s" % early["keys"])
        expect(early["userAgent"].endswith(" Electron/Zorvane") and
               early["userAgent"].count("Electron/Zorvane") == 1, "user-agent suffix")
        expect(set(early["rootClass"].split()) >= {"maker-app", "electron"}, "root classes")
        expect(not early["titlebar"] and not early["loadingBar"], "bars present at document start")

        chrome = self.value("""
            if (document.readyState !== 'complete')
              await new Promise(function (r) { addEventListener('load', r); });
            // The title bar's style applies once its font import has loaded.
            for (var i = 0; i < 100; i++) {
              var b = document.getElementById('electron-titlebar');
              if (document.getElementById('nimbra-loading-bar') && b &&
                  getComputedStyle(b).height === '30px') break;
              await new Promise(function (r) { setTimeout(r, 50); });
            }
            var bar = document.getElementById('electron-titlebar');
            var loading = document.getElementById('nimbra-loading-bar');
            return {
              titlebarFirst: !!bar && document.body.firstElementChild === bar,
              titlebarText: bar && bar.textContent,
              titlebarHeight: bar && bar.getBoundingClientRect().height,
              dragRegion: bar && bar.getAttribute('data-zorvane-drag-region'),
              buttons: document.querySelectorAll('.electron-titlebar-btn').length,
              loadingLast: !!loading && document.body.lastElementChild === loading,
              loadingActive: !!loading && loading.classList.contains('active'),
              bodyPaddingTop: getComputedStyle(document.body).paddingTop,
              inner: [innerWidth, innerHeight],
              sliding: document.getAnimations().filter(function (a) {
                return a.playState === 'running' && a.animationName; }).length
            };""")
        saw.append("after the load: " + json.dumps(chrome))
        expect(chrome["titlebarFirst"] and chrome["titlebarText"] == "NIMBRA_HQ",
               "no title bar as the body's first child")
        expect(chrome["dragRegion"] == "" and chrome["buttons"] == 0, "title bar attributes")
        expect(chrome["loadingLast"] and not chrome["loadingActive"], "no hidden loading bar at the end")
        expect(chrome["bodyPaddingTop"] == "30px", "body padding")
        expect(chrome["sliding"] == 0, "the hidden loading bar's animation runs")

        wids = wait_for(lambda: [w for w in self.nimbra_windows() if window_name(w) == "Nimbra"],
                        10, "the main window on the display")
        self.main_wid = wids[0]
        geometry = run("xdotool", "getwindowgeometry", str(self.main_wid)).stdout.split("\n")
        wm_class = run("xprop", "-id", str(self.main_wid), "WM_CLASS").stdout.split("=", 1)[-1]
        wm_class = [c.strip().strip('"') for c in wm_class.split(",")]
        desktop = (SOURCE / "data" / "ai.nimbra.mail.desktop.in").read_text().splitlines()
        startup_class = next(l.split("=", 1)[1] for l in desktop if l.startswith("StartupWMClass="))
        saw.append("main window %s titled 'Nimbra', %s, WM_CLASS %s (desktop file: %s)" %
                   (self.main_wid, geometry[-2].strip(), wm_class, startup_class))
        expect(startup_class in wm_class, "the desktop file's StartupWMClass is not the window's class")
        time.sleep(0.5)
        saw.append("screenshot " + self.shot("01-startup"))
        # The loading bar shows while the page asks for it: the window's top edge, cropped.
        sliding = self.value("""window.__nimbraLoading(true);
            await new Promise(function (r) { setTimeout(r, 600); });
            return document.getAnimations().filter(function (a) {
              return a.playState === 'running' && a.animationName; }).length""")
        crop = self.shot("01-loading-bar", self.main_wid, "1290x60+0+0")
        saw.append("with __nimbraLoading(true): %d running animation(s); screenshot %s" %
                   (sliding, crop))
        expect(sliding == 1, "the shown loading bar does not slide")
        self.value("window.__nimbraLoading(false)")

        lines = self.stderr_path.read_text(errors="replace").splitlines()
        saw.append("standard error after start-up: %s" % json.dumps(lines))
        expect(lines == [ESCAPE_LINE], "standard error after start-up is not exactly the Escape guard's line")

    def check_icon(self, saw):
        item = self.tray.registered()
        shown = dict(item, pixmaps=[p[:2] for p in item["pixmaps"]])  # sizes, not the bytes
        saw.append("StatusNotifierItem: " + json.dumps(shown))
        expect(item["title"] == "Nimbra" and item["labels"] == ["Open Nimbra", "Quit"],
               "the icon's title or menu")
        expect(item["tooltip"][1] == "Nimbra" and item["item_is_menu"] is False and
               len(item["pixmaps"]) == 1 and item["pixmaps"][0][:2] == [22, 22],
               "the icon's tooltip, left click or picture")

    def check_watch_folder(self, saw):
        status = self.value("return await electronAPI.watchFolderStatus()")
        saw.append("watchFolderStatus() before: " + json.dumps(status))
        expect(status == {"configured": False, "path_label": None, "available": False}, "status before")

        self.value("""window.__pick = electronAPI.pickWatchFolder().then(
            function (v) { return { ok: true, value: v }; },
            function (e) { return { ok: false, error: String(e) }; }); return null""")
        dialog = wait_for(lambda: windows("--onlyvisible", "--name", "^Choose a folder for Nimbra to watch$"),
                          15, "the folder dialog")[0]
        time.sleep(0.5)
        saw.append("folder dialog %r; screenshot %s" % (window_name(dialog), self.shot("02-folder-dialog")))
        paste_into_dialog(dialog, str(self.bills))
        picked = self.value("return await window.__pick", timeout=20)
        saw.append("pickWatchFolder() answered " + json.dumps(picked))
        expect(picked == {"ok": True, "value": {"path_label": "Bills"}}, "the pick's answer")
        stored = json.loads((self.home / ".config/ai.nimbra.mail/watch_folder.json").read_text())
        saw.append("watch_folder.json holds " + json.dumps(stored))
        expect(stored == {"path": str(self.bills)}, "the stored choice")

        status = self.value("return await electronAPI.watchFolderStatus()")
        saw.append("watchFolderStatus() after: " + json.dumps(status))
        expect(status == {"configured": True, "path_label": "Bills", "available": True}, "status after")
        listing = self.value("return await electronAPI.scanWatchFolder()")
        saw.append("scanWatchFolder(): " + json.dumps(listing))
        expect(listing == self.bills_listing, "the scan; expected %s" % json.dumps(self.bills_listing))
        for rel in ("2024/March.PDF", "Invoice-001.pdf"):
            data = self.value("return await electronAPI.readWatchFile(%s)" % json.dumps(rel))
            same = base64.b64decode(data, validate=True) == self.bill_files[rel]
            saw.append("readWatchFile(%r): %d Base64 characters, the file's bytes: %s" %
                       (rel, len(data), same))
            expect(same, "the read of " + rel)

    def check_acl(self, saw):
        refusal = "Command read_watch_file not allowed by ACL"
        insecure = "http://nimbra.app/app/insecure"
        # The main window shows the maker's site over https only: its plain-http address
        # loads as its https form, is never asked over http, and is handed to nobody.
        hellos, opened = self.ch.hello_count(), len(self.opened_lines())
        secure = "https://" + insecure[len("http://"):]
        upgraded = self.navigate_main(insecure, lambda h: h["href"] == secure)
        http_main = [h["href"] for h in self.ch.hellos[hellos:] if h["href"].startswith("http:")]
        asked = self.ch.requested("nimbra.app", "/app/insecure", "http")
        saw.append("after location.href = %r the main page is at %s (http pages said hello: %s; "
                   "asked over http: %s)" % (insecure, upgraded["href"], http_main, asked))
        main_ok = not http_main and not asked and len(self.opened_lines()) == opened
        # The same page in the sign-in pop-up, whose rule lets any page load: the shell's
        # page API is there, and the access rule refuses its call.
        hellos = self.ch.hello_count()
        self.value("electronAPI.openOAuthWindow(%s); return null" % json.dumps(insecure))
        popup = self.ch.wait_hello("popup", hellos, 20, lambda h: h["href"] == insecure)
        answer = self.value("""try {
                await window.__ZORVANE__.core.invoke('read_watch_file', { relPath: 'notes.txt' });
                return 'resolved';
            } catch (e) { return String(e); }""", popup["id"])
        saw.append("read_watch_file('notes.txt') from the pop-up's %s: rejected with %r" %
                   (popup["href"], answer))
        # Back on the maker's https site, the pop-up hands the address to the main window
        # and closes.
        hellos = self.ch.hello_count()
        self.ch.send(popup["id"], "location.href = %s" % json.dumps(APP_URL))
        back = self.ch.wait_hello("main", hellos, 30)
        wait_for(lambda: not windows("--name", "^Connect Account$"), 10, "the pop-up to close")
        saw.append("the pop-up sent to %s: main window at %s, pop-up closed" % (APP_URL, back["href"]))
        http_ok = answer == refusal
        expect(main_ok, "the main window left https or handed the http address on")

        after = self.ch.hello_count()
        self.value("""var f = document.createElement('iframe');
            f.src = 'https://challenges.cloudflare.com/e2e/frame'; f.style.height = '60px';
            document.querySelector('main').appendChild(f); return null""")
        frame = self.ch.wait_hello("frame", after, 20)
        seen = self.value("""
            var seen = { electronAPI: typeof window.electronAPI, zorvane: typeof window.__ZORVANE__ };
            try { seen.parentApi = typeof window.parent.electronAPI.readWatchFile; }
            catch (e) { seen.parentApi = e.name; }
            try {
              var r = await fetch('zorvane-ipc://localhost/clear_watch_folder', { method: 'POST',
                body: JSON.stringify({ key: 'guessed', args: {} }) });
              seen.forged = 'answered ' + r.status + ': ' + (await r.text()).slice(0, 80);
            } catch (e) { seen.forged = 'failed: ' + String(e); }
            // A Blob body, which the engine cannot give the program (asking for it ended it).
            try {
              var b = await fetch('zorvane-ipc://localhost/clear_watch_folder', { method: 'POST',
                body: new Blob([JSON.stringify({ key: 'guessed', args: {} })]) });
              seen.blob = 'answered ' + b.status;
            } catch (e) { seen.blob = 'failed: ' + String(e); }
            return seen;""", frame["id"])
        time.sleep(0.5)
        kept = (self.home / ".config/ai.nimbra.mail/watch_folder.json").exists()
        saw.append("cross-origin frame %s: %s" % (frame["href"], json.dumps(seen)))
        saw.append("after the frame's forged clear_watch_folder the folder choice is %s" %
                   ("still stored" if kept else "gone"))
        frame_ok = (seen["electronAPI"] == "undefined" and seen["zorvane"] == "undefined"
                    and seen["parentApi"] == "SecurityError" and seen["forged"].startswith("failed")
                    and seen["blob"].startswith("failed") and kept)
        expect(http_ok, "the http page's call was not refused with %r" % refusal)
        expect(frame_ok, "the frame reached the bridge")

    def user_click(self, element_id):
        """Clicks the middle of the page's element with the mouse, as the user would."""
        x, y = self.value("""var r = document.getElementById(%s).getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]""" %
                          json.dumps(element_id))
        run("xdotool", "windowactivate", "--sync", str(self.main_wid), check=False)
        run("xdotool", "mousemove", "--window", str(self.main_wid), str(x), str(y), "click", "1",
            check=False)

    def check_navigation(self, saw):
        href = self.value("return location.href")
        before = len(self.opened_lines())
        # The user's own click, then a script's: each within the window's opening budget.
        self.user_click("outside")
        wait_for(lambda: len(self.opened_lines()) > before, 10, "the opener")
        self.value("document.getElementById('blank').click(); return null")
        wait_for(lambda: len(self.opened_lines()) > before + 1, 10, "the opener")
        stayed = self.value("""location.href = 'file:///etc/hostname';
            await new Promise(function (r) { setTimeout(r, 1500); }); return location.href""")
        opened = self.opened_lines()[before:]
        saw.append("xdg-open received: %s" % opened)
        saw.append("after location.href = 'file:///etc/hostname' the page is still at %s" % stayed)
        expect(opened == ["https://outside.example/news?from=nimbra", "https://outside.example/blank"],
               "what the opener got")
        expect(stayed == href, "the page moved")
        expect(not self.ch.requested("outside.example", "/"), "the outside host was fetched")

    def check_menu(self, saw):
        events = self.ch.event_count()
        keys(self.main_wid, "ctrl+n")
        menu = self.ch.wait_event("nimbra:menu", events, 10)
        saw.append("Control+N: %s with detail %r" % (menu["type"], menu["detail"]))
        expect(menu["detail"] == "new_message", "the menu event's detail")

        def width():
            return self.value("return [innerWidth, document.body.style.zoom]")

        start = width()
        # The zoom items through the menu bar, as a user picks them: F10 opens the first menu.
        keys(self.main_wid, "F10", "Right", "Right", "Right", "Right", "Down", "Return")
        time.sleep(0.5)
        zoomed = width()
        saw.append("View > Zoom In: innerWidth %s -> %s (page body zoom %r)" %
                   (start[0], zoomed[0], zoomed[1]))
        keys(self.main_wid, "F10", "Right", "Right", "Right", "Right", "Down", "Down", "Down", "Return")
        time.sleep(0.5)
        reset = width()
        saw.append("View > Actual Size: innerWidth %s" % reset[0])
        expect(abs(start[0] / zoomed[0] - 1.1) < 0.02, "Zoom In did not zoom the view by 0.1")
        expect(reset[0] == start[0] and zoomed[1] == "", "Actual Size, or the body's zoom")

    def check_download(self, saw):
        known = set(self.nimbra_windows())
        self.value("window.__e2eAdded.length = 0; document.getElementById('statement').click(); return null")
        dialog = wait_for(lambda: list(set(self.nimbra_windows()) - known), 15, "the save dialog")[0]
        time.sleep(0.5)
        suggested = self.shot("03-save-dialog")
        target = self.home / "Downloads" / "March statement.pdf"
        paste_into_dialog(dialog, str(target), location=False)
        wait_for(lambda: target.exists() and target.stat().st_size == len(self.statement), 15,
                 "the saved file")
        toasts = wait_for(lambda: [t for t in self.value("return window.__e2eAdded")
                                   if t.startswith("Saved")], 10, "the toast")
        same = target.read_bytes() == self.statement
        saw.append("save dialog %s; screenshot %s" % (dialog, suggested))
        saw.append("saved %s: %d bytes, byte for byte: %s; toast %r" %
                   (target.name, target.stat().st_size, same, toasts[0]))
        expect(same, "the saved bytes differ")
        expect(toasts[0] == "Saved to Downloads/March statement.pdf", "the toast")

    def check_print(self, saw):
        self.value("window.__e2eAdded.length = 0; electronAPI.printPdf('/files/invoice.pdf'); return null")
        wait_for(lambda: self.printed.exists() and self.printed.stat().st_size > 0, 20, "the printed PDF")
        time.sleep(0.5)
        text = run("pdftotext", str(self.printed), "-").stdout
        temp = Path(os.environ["TMPDIR"]) / ("nimbra-print-%d-invoice.pdf" % self.proc.pid)
        toasts = self.value("return window.__e2eAdded")
        saw.append("print file %s: %s" % (temp.name, "the fetched bytes" if temp.exists() and
                                          temp.read_bytes() == self.invoice else "missing or different"))
        saw.append("printed to %s: text %r; toasts %s" % (self.printed.name, text.strip(), toasts))
        expect(temp.exists() and temp.read_bytes() == self.invoice, "the print file")
        expect("E2E INVOICE 2024-03 TOTAL 42.00" in text, "the printed text")
        expect(not any(t.startswith("Print failed") for t in toasts), "a print failure toast")

    def check_deep_links(self, saw):
        problems = []

        def launch(link):
            second = self.second_launch(link)
            saw.append("second launch `nimbra %s`: exit %d, stderr %r" %
                       (link, second.returncode, second.stderr))
            if second.returncode != 0 or second.stderr:
                problems.append("the second launch with %s exited %d, stderr %r" %
                                (link, second.returncode, second.stderr))

        # The page is ready: the link is handed over at once.
        events = self.ch.event_count()
        link = "mailto:ada@example.com?subject=Hello%20there"
        launch(link)
        got = self.ch.wait_event("nimbra:mailto-queued", events, 10)
        saw.append("ready page: %s %s, __nimbraMailtoQueue %s" % (got["type"], got["name"], got["queue"]))
        if got["queue"] != [link]:
            problems.append("the ready page's queue")

        # A page that is still loading gets the link after its load.
        page = self.navigate_main(APP_URL + "?slow=1", lambda h: "slow=1" in h["href"])
        link = "mailto:bob@example.com"
        launch(link)
        time.sleep(1.0)
        early = [e for e in self.ch.events_named("nimbra:mailto-queued") if e["id"] == page["id"]]
        self.ch.release("slow-body")
        got = self.ch.wait_event("nimbra:mailto-queued", 0, 15, page["id"])
        saw.append("loading page (said hello while %s): events before its load: %d; then readyState %s, "
                   "queue %s" % (page["readyState"], len(early), got["readyState"], got["queue"]))
        if early or got["readyState"] != "complete" or got["queue"] != [link]:
            problems.append("the loading page's hand-over")

        events = self.ch.event_count()
        launch("nimbra://oauth-complete")
        got = self.ch.wait_event("nimbra:oauth-complete", events, 10)
        saw.append("page got %s %s" % (got["type"], got["name"]))
        count = len([w for w in self.nimbra_windows() if window_name(w) == "Nimbra"])
        saw.append("windows titled Nimbra on the display: %d" % count)
        if count != 1:
            problems.append("%d main windows" % count)
        expect(not problems, "; ".join(problems))

    def check_oauth(self, saw):
        hellos = self.ch.hello_count()
        self.value("electronAPI.openOAuthWindow('/auth/start'); return null")
        popup = wait_for(lambda: windows("--onlyvisible", "--name", "^Connect Account$"), 15, "the pop-up")[0]
        start = self.ch.wait_hello("popup", hellos, 15)
        provider = self.ch.wait_hello("popup", hellos, 15, lambda h: "accounts.google.com" in h["href"])
        time.sleep(0.5)
        geometry = run("xdotool", "getwindowgeometry", str(popup)).stdout.split("\n")[-2].strip()
        saw.append("pop-up window %r (%s); first page %s; then %s; screenshot %s" %
                   (window_name(popup), geometry, start["href"], provider["href"],
                    self.shot("04-oauth-provider")))
        expect(start["href"] == "https://nimbra.app/auth/start", "the pop-up's first page")
        expect(start["early"] is None, "the pop-up has no bridge")
        hellos = self.ch.hello_count()
        self.ch.release("provider")
        page = self.ch.wait_hello("main", hellos, 20)
        expected = "https://nimbra.app/auth/done?code=e2e-code&state=a%22b%27c\\d#frag%22'\\"
        saw.append("main window sent to %s" % page["href"])
        gone = wait_for(lambda: not windows("--name", "^Connect Account$"), 10, "the pop-up to close")
        saw.append("pop-up closed: %s" % gone)
        expect(page["href"] == expected, "the main page's address; expected " + expected)

    def check_hide_show(self, saw):
        page, hellos = self.ch.latest("main"), self.ch.hello_count()
        saw.append("before: main window %s" % map_state(self.main_wid))
        keys(self.main_wid, "ctrl+shift+w")
        wait_for(lambda: map_state(self.main_wid) == "IsUnMapped", 10, "the main window to hide")
        saw.append("after Control+Shift+W (Close Window): %s; process running: %s" %
                   (map_state(self.main_wid), self.proc.poll() is None))
        self.tray.click("Open Nimbra")
        wait_for(lambda: map_state(self.main_wid) == "IsViewable", 10, "the main window to show")
        time.sleep(0.5)
        saw.append("after the icon's Open Nimbra: %s; screenshot %s" %
                   (map_state(self.main_wid), self.shot("05-shown-again")))
        # The same page, still loaded: its own agent answers and no page said hello since.
        expect(self.value("return location.href", page["id"], 10) == page["href"] and
               self.ch.hello_count() == hellos, "the page did not stay loaded")

    def check_icon_left_click(self, saw):
        keys(self.main_wid, "ctrl+shift+w")
        wait_for(lambda: map_state(self.main_wid) == "IsUnMapped", 10, "the main window to hide")
        saw.append("after Control+Shift+W: %s" % map_state(self.main_wid))
        self.tray.left_click()
        wait_for(lambda: map_state(self.main_wid) == "IsViewable", 10, "the main window to show")
        active = wait_for(lambda: run("xdotool", "getactivewindow", check=False).stdout.strip() ==
                          str(self.main_wid), 10, "the main window to have the focus")
        saw.append("after the icon's Activate: %s, active window is the main window: %s; "
                   "screenshot %s" % (map_state(self.main_wid), active,
                                      self.shot("05-left-click-shown")))

    def check_quit(self, saw):
        self.tray.click("Quit")
        status = self.proc.wait(15)
        saw.append("the icon's Quit: exit status %d" % status)
        expect(status == 0, "exit status")

    def check_stderr(self, saw):
        lines = self.stderr_path.read_text(errors="replace").splitlines()
        saw.append("standard error: %s" % json.dumps(lines))
        expect(lines == [ESCAPE_LINE], "standard error is not exactly the Escape guard's line")


class FreshUser(E2E):
    """A user whose desktop has never seen Nimbra: its own HOME and XDG_DATA_HOME, no
    user-dirs.dirs, the real gio and xdg-open. scripts/register (the step scripts/run takes)
    registers the program; the checks then start the registered program by its path, as the
    desktop would."""

    def __init__(self, args):
        self.start_session(args, "report-fresh-user.txt")
        self.build = args.fresh_user
        self.data = Path(os.environ["XDG_DATA_HOME"])
        self.config = Path(os.environ["XDG_CONFIG_HOME"])
        rng = random.Random(13)
        self.statement = bytes(rng.randrange(256) for _ in range(200000))
        self.report_pdf = bytes(rng.randrange(256) for _ in range(50000))
        files = {"/files/download/statement": (
            "application/octet-stream", self.statement,
            [("Content-Disposition", 'attachment; filename="Statement 2024-03.pdf"')]),
            "/files/engine/report": (
            "application/octet-stream", self.report_pdf,
            [("Content-Disposition", 'attachment; filename="Report 2024-03.pdf"')])}
        self.site = standin.StandIn(args.cert, args.key, files, args.address)
        self.ch = self.site.channel
        self.proc = None
        self.nimbra = None
        self.cwd = self.home / "started-here"
        self.cwd.mkdir(exist_ok=True)
        self.startup_seconds = None

    def run(self):
        r = self.report
        try:
            r.check("registration: scripts/register, twice", self.check_register, fatal=True)
            r.check("the registered program starts", self.check_start, fatal=True)
            r.check("gio and xdg-open links reach the running program", self.check_links)
            r.check("set default mail app through the page", self.check_default)
            r.check("save with no user-dirs.dirs lands in ~/Downloads", self.check_save_no_user_dirs)
            r.check("offline start: the site and the network down, up 10 s later",
                    self.check_offline_start)
            r.check("a ten-day cookie outlives kill -9 and a new start, a session cookie does not",
                    self.check_cookies)
            r.check("setting files that are not small regular files", self.check_odd_setting_files)
        except Failed as e:
            print("stopped: %s" % e, flush=True)
        finally:
            self.stop()
        return r.write()

    def files(self):
        """Every file under HOME but the program's own settings and caches, by its content."""
        skip = (self.config, self.home / ".cache", self.cwd)
        found = {}
        for path in sorted(self.home.rglob("*")):
            if path.is_file() and not any(path.is_relative_to(s) for s in skip):
                found[str(path.relative_to(self.home))] = path.read_bytes()
        return found

    def gio_mime(self, kind):
        return run("gio", "mime", kind, check=False).stdout.strip()

    def check_register(self, saw):
        def register():
            result = run(str(SOURCE / "scripts/register"), self.build, timeout=120)
            return result.stdout.strip()

        program = register()
        first = self.files()
        saw.append("scripts/register printed %s; files: %s" % (program, sorted(first)))
        expect(program == str(self.home / ".local/bin/nimbra"), "the registered program's path")
        desktop = self.data / "applications/ai.nimbra.mail.desktop"
        exec_line = next(l for l in desktop.read_text().splitlines() if l.startswith("Exec="))
        saw.append("desktop entry: %s" % exec_line)
        expect(exec_line == "Exec=%s %%u" % program, "the entry does not start the program by its path")
        for icon in ("32x32", "128x128", "128x128@2"):
            expect("%s/icons/hicolor/%s/apps/ai.nimbra.mail.png" %
                   (self.data.relative_to(self.home), icon) in first, "icon " + icon)
        expect((self.data / "applications/mimeinfo.cache").exists(), "no desktop database")
        expect((self.data / "icons/hicolor/icon-theme.cache").exists(), "no icon cache")
        for kind in ("x-scheme-handler/mailto", "x-scheme-handler/nimbra"):
            text = self.gio_mime(kind)
            saw.append("gio mime %s: %s" % (kind, json.dumps(text)))
            expect("ai.nimbra.mail.desktop" in text.split("Registered applications:")[-1],
                   "gio does not list ai.nimbra.mail.desktop for " + kind)
        mimeapps = self.config / "mimeapps.list"
        saw.append("mimeapps.list after registering: %s" %
                   (json.dumps(mimeapps.read_text()) if mimeapps.exists() else "none"))
        expect(not mimeapps.exists() or "ai.nimbra.mail" not in mimeapps.read_text(),
               "registering made Nimbra a default")

        # Run again, over an entry changed since: the same files, the entry as the install writes it.
        desktop.write_text(desktop.read_text() + "X-Changed=yes\n")
        again = register()
        second = self.files()
        saw.append("second run: %s; same files: %s; same contents: %s" %
                   (again, sorted(second) == sorted(first), second == first))
        expect(again == program and second == first, "the second run did not update the same files")
        self.nimbra = program

    def start(self, what):
        """Starts the registered program; gives its main page's hello and the seconds it took."""
        hellos = self.ch.hello_count()
        self.stderr_path = self.out / ("nimbra-fresh-%s.stderr" % what)
        self.proc = subprocess.Popen([self.nimbra], cwd=str(self.cwd), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))
        started = time.monotonic()
        main = self.ch.wait_hello("main", hellos, 60)
        return main, time.monotonic() - started

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def main_window(self):
        return wait_for(lambda: [w for w in self.nimbra_windows() if window_name(w) == "Nimbra"],
                        10, "the main window")[0]

    def open_link(self, tool, link, event, saw):
        events = self.ch.event_count()
        args = ["gio", "open", link] if tool == "gio" else ["xdg-open", link]
        result = run(*args, check=False, timeout=30)
        got = self.ch.wait_event(event, events, 15)
        saw.append("`%s`: exit %d %r; the page got %s, queue %s" %
                   (" ".join(args), result.returncode, result.stderr.strip(), got["name"], got["queue"]))
        expect(result.returncode == 0, "`%s` failed" % " ".join(args))
        return got

    def check_start(self, saw):
        main, self.startup_seconds = self.start("links")
        saw.append("main page %s %.1f s after launch" % (main["href"], self.startup_seconds))
        expect(main["href"] == APP_URL, "the main window did not open " + APP_URL)
        self.main_wid = self.main_window()

    def check_links(self, saw):
        got = self.open_link("gio", "mailto:someone@example.com", "nimbra:mailto-queued", saw)
        expect(got["queue"] == ["mailto:someone@example.com"], "the mailto link in the page")
        got = self.open_link("xdg-open", "mailto:other@example.com", "nimbra:mailto-queued", saw)
        expect(got["queue"][-1:] == ["mailto:other@example.com"], "the xdg-open mailto link")

        # Out of sight first, so that bringing it forward shows.
        run("xdotool", "windowminimize", "--sync", str(self.main_wid), check=False)
        saw.append("main window minimised: %s" % map_state(self.main_wid))
        self.open_link("gio", "nimbra://oauth-complete", "nimbra:oauth-complete", saw)
        active = wait_for(lambda: map_state(self.main_wid) == "IsViewable" and
                          run("xdotool", "getactivewindow", check=False).stdout.strip() ==
                          str(self.main_wid), 10, "the main window to come forward")
        saw.append("after it: main window %s, active: %s; screenshot %s" %
                   (map_state(self.main_wid), active, self.shot("10-fresh-user-oauth")))
        count = len([w for w in self.nimbra_windows() if window_name(w) == "Nimbra"])
        expect(count == 1, "%d main windows" % count)

    def check_default(self, saw):
        before = self.value("return await electronAPI.getDefaultMailApp()")
        after = self.value("return await electronAPI.setDefaultMailApp()")
        text = self.gio_mime("x-scheme-handler/mailto")
        mimeapps = self.config / "mimeapps.list"
        listed = mimeapps.read_text() if mimeapps.exists() else ""
        saw.append("getDefaultMailApp() before: %s; setDefaultMailApp(): %s" %
                   (json.dumps(before), json.dumps(after)))
        saw.append("gio mime x-scheme-handler/mailto: %s" % json.dumps(text))
        saw.append("mimeapps.list: %s" % json.dumps(listed))
        expect(after == {"supported": True, "isDefault": True, "opensSystemSettings": False},
               "the command's answer")
        expect(text.splitlines()[0].endswith("ai.nimbra.mail.desktop"), "gio names another default")
        expect("x-scheme-handler/mailto=ai.nimbra.mail.desktop" in listed, "mimeapps.list")

    def check_save_no_user_dirs(self, saw):
        """The page's own save (save_to_downloads) and an engine download (an attachment the
        main page goes to) start in the same folder, and their panels say what they are for."""
        expect(not (self.config / "user-dirs.dirs").exists(), "this user has a user-dirs.dirs")
        problems = []
        for what, start, name, data in (
                ("the page's save", "document.getElementById('statement').click()",
                 "Statement 2024-03.pdf", self.statement),
                ("an engine download", "location.href = '/files/engine/report'",
                 "Report 2024-03.pdf", self.report_pdf)):
            known = set(self.nimbra_windows())
            self.value(start + "; return null")
            dialog = wait_for(lambda: list(set(self.nimbra_windows()) - known), 15,
                              "the save dialog")[0]
            time.sleep(0.8)
            title = window_name(dialog)
            saw.append("%s: save dialog %s titled %r; screenshot %s" %
                       (what, dialog, title, self.shot("11-fresh-user-save-" + what.split()[-1])))
            keys(dialog, "Return")
            target = self.home / "Downloads" / name
            stray = lambda: sorted(p.name for p in self.cwd.iterdir())
            wait_for(lambda: stray() or target.exists() and target.stat().st_size == len(data),
                     15, "the saved file")
            time.sleep(0.5)
            strays = stray()
            saved = target.exists() and target.read_bytes() == data
            saw.append("%s: in ~/Downloads: %s, byte for byte: %s; in the working folder: %s" %
                       (what, target.name if target.exists() else "nothing", saved, strays))
            if not saved or strays:
                problems.append("%s did not go to ~/Downloads" % what)
            if title != "Save Download":
                problems.append("%s: the panel is titled %r" % (what, title))
        expect(not problems, "; ".join(problems))

    def check_offline_start(self, saw):
        """Started by a mailto link with the site down and no network (no default route); 10 s
        later the site and the network come up. The program's own page says why meanwhile; the
        application's page comes by itself, at once as the desktop reports the network, and
        the link reaches it once."""
        self.stop()
        self.site.down()
        link = "mailto:offline@example.com?subject=Queued%20while%20offline"
        hellos, events = self.ch.hello_count(), self.ch.event_count()
        self.stderr_path = self.out / "nimbra-fresh-offline.stderr"
        started = time.monotonic()
        self.proc = subprocess.Popen([self.nimbra, link], cwd=str(self.cwd), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))
        line = "setup: the main page could not be loaded (Could not connect to nimbra.app: " \
               "Connection refused); showing why instead"
        said = lambda: line in self.stderr_path.read_text(errors="replace")
        try:
            self.main_wid = self.main_window()
            try:
                wait_for(said, 8, "the offline page")
                time.sleep(1.0)  # drawn
            except TimeoutError:
                pass
            saw.append("the site down, %.1f s after launch: screenshot %s" %
                       (time.monotonic() - started, self.shot("12-offline-page", self.main_wid)))
            time.sleep(max(0.0, 10 - (time.monotonic() - started)))
        finally:
            self.site.up()
            run("ip", "route", "add", "default", "dev", "lo")
        up = time.monotonic()
        main = self.ch.wait_hello("main", hellos, 30)
        came = time.monotonic() - up
        got = self.ch.wait_event("nimbra:mailto-queued", events, 15, main["id"])
        time.sleep(1.5)  # a second hand-over would come at once
        handed = self.ch.events_named("nimbra:mailto-queued", events)
        saw.append("the site up %.1f s after launch; the application's page %s %.1f s later; "
                   "hand-overs: %s" % (up - started, main["href"], came,
                                       [(e["id"] == main["id"], e["queue"]) for e in handed]))
        run("ip", "route", "del", "default", "dev", "lo")
        text = self.stderr_path.read_text(errors="replace")
        network = "setup: the network came up; loading the main page again" in text
        saw.append("standard error said why: %s; said the network came up: %s" % (said(), network))
        expect(main["href"] == APP_URL, "the main window did not come back to " + APP_URL)
        expect(len(handed) == 1 and got["queue"] == [link], "the link was not handed over once")
        expect(said(), "standard error did not say why the page was not shown")
        expect(network, "the network's coming up was not heard")

    def check_cookies(self, saw):
        cookies = "return await (await fetch('/e2e/cookies')).json()"
        sent = self.value("await fetch('/e2e/sign-in'); " + cookies)
        saw.append("after the sign-in the site gets the cookies %s" % sent)
        expect(sent == ["signin=ten-days", "tab=session"], "the cookies before the kill")
        self.proc.kill()
        self.proc.wait()
        main, _ = self.start("cookies")
        kept = self.value(cookies, main["id"])
        store = self.data / "ai.nimbra.mail" / "cookies.sqlite"
        mode = store.stat().st_mode & 0o777 if store.exists() else None
        saw.append("after kill -9 and a new start: %s; store %s, mode %s" %
                   (kept, store.relative_to(self.home), oct(mode) if mode else "missing"))
        expect(kept == ["signin=ten-days"], "the cookies after the new start")
        expect(mode == 0o600, "the store is not the user's own")

    def check_odd_setting_files(self, saw):
        """Each kind stands in both setting files at start: the page still comes up (a start
        held by one waits out the start's limit; how long it took beside the first start is
        printed, not bounded: a loaded machine takes longer), more watch_folder_status calls
        than the pool's workers all answer, and the watched-folder setting in its place is left
        as it was."""
        self.stop()
        settings = self.config / "ai.nimbra.mail"
        settings.mkdir(parents=True, exist_ok=True)
        normal = self.startup_seconds
        problems = []
        for kind in ("fifo", "dev-zero", "2 MiB", "folder"):
            for name in (".window-state.json", "watch_folder.json"):
                path = settings / name
                if path.is_dir() and not path.is_symlink():
                    path.rmdir()
                elif path.exists() or path.is_symlink():
                    path.unlink()
                if kind == "fifo":
                    os.mkfifo(path)
                elif kind == "dev-zero":
                    path.symlink_to("/dev/zero")
                elif kind == "2 MiB":
                    path.write_text('{"path":"%s"}' % self.home + " " * (2 << 20))
                else:
                    path.mkdir()
            main, seconds = self.start(kind.replace(" ", ""))
            answers = self.value("""var calls = [];
                for (var i = 0; i < 70; i++) calls.push(electronAPI.watchFolderStatus());
                return (await Promise.all(calls)).map(JSON.stringify)""", main["id"], 30)
            memory = int(next(l.split()[1] for l in open("/proc/%d/status" % self.proc.pid)
                              if l.startswith("VmRSS:")))
            watch = settings / "watch_folder.json"
            kept = {"fifo": watch.is_fifo(), "dev-zero": watch.is_symlink(),
                    "2 MiB": watch.is_file() and watch.stat().st_size > 2 << 20,
                    "folder": watch.is_dir()}[kind]
            saw.append("%s in both setting files: page after %.1f s (normal: %.1f s), %d of 70 "
                       "status calls answered %s, resident memory %d MiB, the watched-folder "
                       "file left as it was: %s" % (kind, seconds, normal, len(answers),
                                                   sorted(set(answers)), memory // 1024, kept))
            if len(answers) != 70 or not kept or set(answers) != {
                    '{"configured":false,"path_label":null,"available":false}'}:
                problems.append(kind)
            self.stop()
        expect(not problems, "failed for: %s" % problems)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--out", "--cert", "--key", "--address"):
        parser.add_argument(option, required=True)
    parser.add_argument("--nimbra", help="the program to run the checks on")
    parser.add_argument("--fresh-user", metavar="BUILD_DIR",
                        help="register the build of BUILD_DIR for a fresh user and check that")
    args = parser.parse_args()
    ok = (FreshUser(args) if args.fresh_user else E2E(args)).run()
    print("report: %s" % (Path(args.out) / ("report-fresh-user.txt" if args.fresh_user
                                              else "report.txt")), flush=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
