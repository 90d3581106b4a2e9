#!/usr/bin/python3
"""What a screen reader finds on the wizard's pages and in the settings dialog.

Starts a private X display (Xvfb), a private session bus and the accessibility bus, runs the
page program (tests/gui/ScreenReaderPages.cpp) with Qt's AT-SPI bridge always on, and at each
stage it announces walks the program's accessibility tree over AT-SPI: every control must have
a name, the names the stage expects must be there (check boxes named by their items, the logo,
the page heading, the browse button), a progress bar must carry its value.

Usage: atspi_check.py PAGE_PROGRAM AT_SPI_BUS_LAUNCHER
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# Imported once the private buses are up: the library connects to the buses of its environment.
pyatspi = None
CONTROL_ROLES = {}


def control_roles():
    """Roles a reader lands on as controls: each needs a name."""
    return {
        pyatspi.ROLE_PUSH_BUTTON: "push button",
        pyatspi.ROLE_CHECK_BOX: "check box",
        pyatspi.ROLE_RADIO_BUTTON: "radio button",
        pyatspi.ROLE_COMBO_BOX: "combo box",
        pyatspi.ROLE_ENTRY: "entry",
        pyatspi.ROLE_PASSWORD_TEXT: "password text",
        pyatspi.ROLE_SPIN_BUTTON: "spin button",
        pyatspi.ROLE_LINK: "link",
        pyatspi.ROLE_IMAGE: "image",
        pyatspi.ROLE_PROGRESS_BAR: "progress bar",
    }

STAGE_SECONDS = 60


def start(cmd, **kw):
    return subprocess.Popen(cmd, start_new_session=True, **kw)


def stop(proc):
    if proc and proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(proc.pid, signal.SIGKILL)


def display_taken(number):
    """Whether display `number` has a server: its lock file, or a listener on its abstract
    socket, which another file-system namespace on this machine may hold without a lock here."""
    if os.path.exists("/tmp/.X%d-lock" % number):
        return True
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect("\0/tmp/.X11-unix/X%d" % number)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def start_x_server(work, procs):
    """Starts Xvfb on a free display; its number once it accepts clients, or ""."""
    first = 100 + os.getpid() % 500
    for number in range(first, first + 50):
        if display_taken(number):
            continue
        rd, wr = os.pipe()
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(wr), "-screen", "0", "1024x768x24",
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(wr,), start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
        os.close(wr)
        # The server writes the number, then a line end; closing the pipe before the line end
        # has come would end the server.
        ready = b""
        end = time.monotonic() + 20
        while not ready.endswith(b"\n") and time.monotonic() < end:
            if not select.select([rd], [], [], max(0.0, end - time.monotonic()))[0]:
                break
            chunk = os.read(rd, 64)
            if not chunk:
                break
            ready += chunk
        ready = ready.decode().strip()
        os.close(rd)
        if ready == str(number) and server.poll() is None:
            procs.append(server)
            return ready
        # Taken meanwhile, or it failed: the next one.
        stop(server)
    return ""


def read_first_line(path, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open(path) as f:
                line = f.readline().strip()
            if line:
                return line
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    return ""


def walk(node, depth=0, seen=None):
    """Every node below `node`, with a guard against cycles and dead nodes."""
    if seen is None:
        seen = set()
    if node is None or depth > 60:
        return
    try:
        key = (node.get_process_id(), node.path) if hasattr(node, "path") else id(node)
    except Exception:
        key = id(node)
    if key in seen:
        return
    seen.add(key)
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, seen)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def collect(app, window_title):
    """The controls (role, name, node) and headings of the showing window titled so."""
    controls, headings = [], []
    for top in (app.getChildAtIndex(i) for i in range(app.childCount)):
        if top is None or top.name != window_title or not showing(top):
            continue
        for node in walk(top):
            try:
                role = node.getRole()
                name = (node.name or "").strip()
            except Exception:
                continue
            if role == pyatspi.ROLE_HEADING:
                headings.append(name)
            elif role in CONTROL_ROLES and showing(node):
                controls.append((role, name, node))
    return controls, headings


def dump(app, limit=200):
    """The app's tree as a reader sees it, for the log of a failed stage."""
    lines = []

    def visit(node, depth):
        if len(lines) >= limit or node is None:
            return
        try:
            lines.append("%s%s '%s'%s" % ("  " * depth, node.getRoleName(), node.name,
                                         "" if showing(node) else " (not showing)"))
            for i in range(node.childCount):
                visit(node.getChildAtIndex(i), depth + 1)
        except Exception as e:
            lines.append("%s(gone: %s)" % ("  " * depth, e))

    visit(app, 0)
    return "\n".join(lines)


def check_stage(app, stage):
    """The problems of one stage; empty when the reader finds everything."""
    title = stage.get("window", "Freshtrack pages")
    controls, headings = collect(app, title)
    problems = []
    if not controls and not headings:
        return ["window '%s' shows nothing a reader reaches" % title]
    for role, name, _ in controls:
        if not name:
            problems.append("a %s has no name" % CONTROL_ROLES[role])
    if "heading" in stage and stage["heading"] not in headings:
        problems.append("heading '%s' not found among %s" % (stage["heading"], headings))
    names = lambda r: sorted(n for role, n, _ in controls if role == r)
    if "checkboxes" in stage and names(pyatspi.ROLE_CHECK_BOX) != sorted(stage["checkboxes"]):
        problems.append("check boxes %s, expected %s" % (names(pyatspi.ROLE_CHECK_BOX), sorted(stage["checkboxes"])))
    if "images" in stage and names(pyatspi.ROLE_IMAGE) != sorted(stage["images"]):
        problems.append("images %s, expected %s" % (names(pyatspi.ROLE_IMAGE), sorted(stage["images"])))
    for wanted in stage.get("buttons", []):
        if wanted not in names(pyatspi.ROLE_PUSH_BUTTON):
            problems.append("no push button named '%s' among %s" % (wanted, names(pyatspi.ROLE_PUSH_BUTTON)))
    if "progress" in stage:
        bars = [node for role, _, node in controls if role == pyatspi.ROLE_PROGRESS_BAR]
        if len(bars) != 1:
            problems.append("%d progress bars, expected one" % len(bars))
        else:
            try:
                value = bars[0].queryValue()
                got = [value.currentValue, value.minimumValue, value.maximumValue]
            except Exception as e:
                got = ["no value: %s" % e]
            if got != [float(v) for v in stage["progress"]]:
                problems.append("progress bar value/min/max %s, expected %s" % (got, stage["progress"]))
    return problems


def main():
    program, launcher = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="ft-reader-")
    procs = []
    failures = []
    try:
        env = dict(os.environ)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        display = start_x_server(work, procs)
        if not display:
            print("Xvfb did not start:", open(os.path.join(work, "xvfb.log")).read(), file=sys.stderr)
            return 1
        env["DISPLAY"] = ":" + display

        bus_file = os.path.join(work, "bus")
        with open(bus_file, "w") as out:
            procs.append(start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=out,
                               stderr=subprocess.DEVNULL, env=env))
        bus = read_first_line(bus_file)
        if not bus:
            print("the session bus did not start", file=sys.stderr)
            return 1
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
        env.pop("AT_SPI_BUS_ADDRESS", None)
        procs.append(start([launcher, "--launch-immediately"], env=env, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(work, "atspi.log"), "w")))
        # pyatspi talks to the buses of this environment.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        global pyatspi, CONTROL_ROLES
        import pyatspi as module
        pyatspi = module
        CONTROL_ROLES = control_roles()

        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
                    "NO_AT_BRIDGE": "0", "QTWEBENGINE_DISABLE_SANDBOX": "1"})
        page_program = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1, start_new_session=True)
        procs.append(page_program)
        seen_stages = []
        for line in page_program.stdout:
            line = line.strip()
            if not line.startswith("{"):
                print(line)
                continue
            stage = json.loads(line)
            seen_stages.append(stage["stage"])
            end = time.monotonic() + STAGE_SECONDS
            problems = ["the program is not on the accessibility bus"]
            # The web content's tree is built after the page is shown: ask until it is complete.
            while time.monotonic() < end:
                app = find_app(stage["pid"])
                if app is not None:
                    problems = check_stage(app, stage)
                    if not problems:
                        break
                time.sleep(0.5)
            print("stage %s: %s" % (stage["stage"], "ok" if not problems else "; ".join(problems)))
            if problems and app is not None:
                print(dump(app))
            failures += ["%s: %s" % (stage["stage"], p) for p in problems]
            page_program.stdin.write("next\n")
            page_program.stdin.flush()
        code = page_program.wait(timeout=60)
        if code != 0:
            failures.append("the page program ended with %d" % code)
            for log in ("xvfb.log", "atspi.log"):
                with open(os.path.join(work, log)) as f:
                    print("%s:\n%s" % (log, f.read()))
        expected = ["welcome", "choose updates", "progress", "completion", "settings"]
        if seen_stages != expected:
            failures.append("stages %s, expected %s" % (seen_stages, expected))
    finally:
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
