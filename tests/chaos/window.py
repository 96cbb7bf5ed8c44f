"""The window side of the chaos run: an Xvfb display, the program on it, its
control socket, and what a user does with the window, by xdotool."""
import contextlib
import os
import signal
import socket
import subprocess
import sys
import time

from journal import Failure
from peers import listening

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "support"))
import controls  # noqa: E402 - found through the path above

CLOSE_WINDOW = os.path.join(TESTS, "e2e", "close_window.py")


class Window:
    def __init__(self, options, journal, folder, out):
        self.o = options
        self.journal = journal
        self.folder = folder
        self.out = out
        self.procs = []
        self.app = None
        self.window = None

    # -- the display
    def start_display(self):
        # Xvfb picks a free display itself and names it once it is ready;
        # -noreset keeps it from resetting, which is slow, when its last client leaves.
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write,))
        self.procs.append(xvfb)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip():
            raise Failure("no Xvfb display could be started")
        self.env = dict(os.environ, DISPLAY=f":{number.decode().strip()}", QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        for name in ("WAYLAND_DISPLAY", "LANG", "LANGUAGE", "LC_MESSAGES"):
            self.env.pop(name, None)
        for _ in range(50):
            if subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise Failure("the Xvfb display did not answer")

    def x(self, *args, check=False):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise Failure(f"{args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def viewable(self, window):
        return "IsViewable" in self.x("xwininfo", "-id", str(window))

    def windows(self, name=None):
        args = ["xdotool", "search", "--all", "--pid", str(self.app.pid)]
        args += ["--name", name] if name else ["--name", ""]
        return [int(w) for w in self.x(*args).split() if self.viewable(int(w))]

    def click(self, window, point):
        self.x("xdotool", "mousemove", "--window", str(window), str(point[0]), str(point[1]), "click", "1")
        time.sleep(0.15)

    def press(self, name, form="Form1", window=None):
        """Clicks the control of that name in the middle."""
        self.click(self.window if window is None else window, controls.centre(form, name))

    def set_field(self, name, text):
        self.press(name)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        self.x("xdotool", "type", "--delay", "5", text)
        time.sleep(0.1)

    def close_window(self, window):
        subprocess.run([sys.executable, CLOSE_WINDOW, str(window)], env=self.env, timeout=30)

    # -- the program and its control socket
    def start_program(self):
        self.control_path = os.path.join(self.folder, "control")
        self.dump_path = os.path.join(self.folder, "transcript.txt")
        env = dict(self.env, PARLINO_CHAOS_CONTROL=self.control_path, PARLINO_CHAOS_IDLE_MS=str(self.o.idle_ms),
                   PARLINO_CHAOS_BYTES=str(self.o.cap))
        self.app_log = open(os.path.join(self.out, "parlino.log"), "w")
        self.app = subprocess.Popen([self.o.binary], env=env, stdout=self.app_log, stderr=subprocess.STDOUT)
        self.procs.insert(0, self.app)
        deadline = time.time() + 30
        width = f"Width: {controls.size('Form1')[0]}"
        while time.time() < deadline and self.window is None:
            for window in self.windows("^Parlino$"):
                if width in self.x("xwininfo", "-id", str(window)):
                    self.window = window
            time.sleep(0.1)
        if self.window is None:
            raise Failure("the program showed no chat window")
        while time.time() < deadline and not os.path.exists(self.control_path):
            time.sleep(0.05)
        self.stats()

    def control(self, command):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(120)
            s.connect(self.control_path)
            s.sendall(command.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        return reply.decode().strip()

    def stats(self):
        """blocks, pending, gap_ms, port, modal and colours, as the probe sees them."""
        return dict(field.split("=", 1) for field in self.control("stats").split())

    def dump(self):
        """The transcript's text, as the probe hands it over."""
        if self.control(f"dump {self.dump_path}") in ("error", "unknown"):
            raise Failure("the transcript could not be read")
        # newline="": the lone CRs that the transcript copies stay CRs.
        with open(self.dump_path, encoding="utf-8", newline="") as dump:
            return dump.read()

    def alive(self):
        return self.app.poll() is None

    def peak_rss_mib(self):
        with open(f"/proc/{self.app.pid}/status") as status:
            for row in status:
                if row.startswith("VmHWM:"):
                    return int(row.split()[1]) // 1024
        return -1

    # -- what a user does
    def move_listener(self, port):
        """"Ваш Порт", then "Применить", until the listener is on the port."""
        for _ in range(3):
            self.set_field("edtLocalPort", str(port))
            self.press("btnActivateServer")
            if self.moved_to(port):
                return
        raise Failure(f"the listener did not move to port {port}")

    @contextlib.contextmanager
    def stopped(self):
        """While in it, the program is stopped, as a machine too busy to run it
        for a moment: its system still completes handshakes into the
        listener's backlog, and X keeps what is pressed for it."""
        os.kill(self.app.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self.app.pid, signal.SIGCONT)

    def moved_to(self, port, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if listening(port) and self.stats()["port"] == str(port):
                return True
            time.sleep(0.05)
        return False

    def clear(self):
        """ "Очистить Чат", and waits until the transcript is empty."""
        self.press("Button4")
        deadline = time.time() + 30
        while self.control(f"dump {self.dump_path}") != "ok chars=0":
            if time.time() > deadline:
                raise Failure("Очистить Чат left the transcript as it was")
            time.sleep(0.1)

    def modal_open(self, kind, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            st = self.stats()
            if st["modal"] == kind:
                return st
            time.sleep(0.05)
        raise Failure(f"no {kind} came up")

    def modal_closed(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            st = self.stats()
            if st["modal"] == "none":
                return st
            time.sleep(0.05)
        raise Failure(f"a modal window stayed open: {st['modal']}")

    def hold_modal(self, rng, before):
        """Keeps a modal window open a while: the transcript must not grow meanwhile."""
        end = time.time() + rng.uniform(0.2, 2.5)
        while time.time() < end:
            time.sleep(0.2)
            st = self.stats()
            if st["blocks"] != before["blocks"]:
                self.journal.problem(f"the transcript grew while {st['modal']} was open: "
                                     f"{before['blocks']} -> {st['blocks']} lines")
                before = st

    def help_window(self, rng):
        self.press("Button5")
        opened = self.modal_open("TForm2")
        self.hold_modal(rng, opened)
        helps = self.windows("^Помощь по Parlino$")
        if helps and rng.random() < 0.5:
            self.press("Button7", "Form2", helps[0])
        elif helps:
            self.close_window(helps[0])
        self.modal_closed()

    def colour_dialog(self, rng):
        """A colour dialog, cancelled by Escape or its close box: the colours stay."""
        before = self.stats()
        self.press(rng.choice(["Button2", "Button3"]))
        opened = self.modal_open("QColorDialog")
        self.hold_modal(rng, opened)
        dialogs = [w for w in self.windows() if w != self.window]
        for dialog in dialogs:
            if rng.random() < 0.5:
                self.x("xdotool", "windowfocus", "--sync", str(dialog))
                self.x("xdotool", "key", "Escape")
            else:
                self.close_window(dialog)
        try:
            after = self.modal_closed(3)
        except Failure:
            for dialog in dialogs:
                self.close_window(dialog)
            after = self.modal_closed()
        if after["colours"] != before["colours"]:
            self.journal.problem(f"a cancelled colour dialog changed the colours: "
                                 f"{before['colours']} -> {after['colours']}")

    def copy_transcript(self):
        """The transcript as a user copies it out of the window: select all, copy."""
        # Start from an empty clipboard, so that a copy that fails shows.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.press("memRecv")
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        copied = ""
        # A long transcript takes the window a while to copy.
        for _ in range(60):
            time.sleep(0.5)
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], env=self.env,
                                    capture_output=True, timeout=30)
            copied = result.stdout.decode("utf-8", "replace")
            if copied:
                break
        return copied

    def exit(self):
        """ "Выход": the program must end by itself, with status 0."""
        self.press("Button1")
        try:
            code = self.app.wait(timeout=15)
            if code != 0:
                self.journal.problem(f"the program ended with status {code}")
        except subprocess.TimeoutExpired:
            self.journal.problem("Выход did not end the program within 15 s")

    def cleanup(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
