"""The peers of the chaos run: threads that connect to the program over
loopback and send what their plan says, the gate that lets them in, and what
the machine's socket table tells of the program's sockets."""
import collections
import random
import socket
import struct
import threading
import time

from journal import Failure
from model import Message
from plan import TRICKLE_PAUSES, make_plan, phases


# --- The machine's sockets ---------------------------------------------------

def tcp_sockets():
    """(local port, state, receive queue, inode) of every IPv4 TCP socket."""
    result = []
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local, state, queues, inode = fields[1], fields[3], fields[4], int(fields[9])
            result.append((int(local.split(":")[1], 16), state, int(queues.split(":")[1], 16), inode))
    return result


def listening(port):
    return any(p == port and s == "0A" and inode for p, s, _, inode in tcp_sockets())


def accept_queue(port):
    """Connections waiting in the listening socket's backlog."""
    return sum(rx for p, s, rx, inode in tcp_sockets() if p == port and s == "0A" and inode)


def open_connections(ports):
    """The program's accepted connections that it has not closed yet."""
    return sum(1 for p, s, _, inode in tcp_sockets() if p in ports and s != "0A" and inode)


def free_port(taken):
    # Below the ephemeral range, so that no outgoing connection holds it.
    rng = random.SystemRandom()
    while True:
        port = rng.randint(20001, 32000)
        if port in taken:
            continue
        probe = socket.socket()
        try:
            probe.bind(("0.0.0.0", port))
            return port
        except OSError:
            continue
        finally:
            probe.close()


class Sink:
    """Where the window's peer address points: anything it sends by mistake
    lands here, not on the network."""

    def __init__(self, stop):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.accidental = 0
        self.stop = stop
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.socket.accept()
                self.accidental += 1
                conn.close()
            except socket.timeout:
                pass
            except OSError:
                return


# --- The gate in front of new connections -------------------------------------

class Gate:
    """Lets peers connect while it is open and the epoch (the messages sent
    since the transcript was last checked) is not full; counts those
    connecting and in flight, so that the window side can wait for them."""

    def __init__(self, options, stop, totals):
        self.o = options
        self.stop = stop
        self.totals = totals
        self.cond = threading.Condition()
        self.is_open = True
        self.connecting = 0
        self.inflight = 0
        self.started = 0
        self.epoch = []
        self.epoch_bytes = 0
        self.port = None

    def full(self):
        return self.epoch_bytes > self.o.epoch_bytes

    def enter(self):
        """The port to connect to, or None when the run is over."""
        with self.cond:
            # A full epoch waits for the window side to check and clear it.
            while (not self.is_open or self.full()) and not self.stop.is_set():
                self.cond.wait(0.1)
            if self.stop.is_set() or self.started >= self.o.messages:
                return None
            self.started += 1
            self.connecting += 1
            self.inflight += 1
            return self.port

    def connected(self):
        with self.cond:
            self.connecting -= 1
            self.cond.notify_all()

    def finished(self, message):
        """A connection is over: its message joins the epoch; None if it never connected."""
        with self.cond:
            self.inflight -= 1
            if message is not None:
                self.add(message)
            else:
                self.started -= 1
            self.cond.notify_all()

    def add(self, message):
        with self.cond:
            self.epoch.append(message)
            self.epoch_bytes += min(len(message.data), self.o.cap)
            self.totals["sent"] += 1

    def take_epoch(self):
        with self.cond:
            messages, self.epoch, self.epoch_bytes = self.epoch, [], 0
            return messages

    def close(self, what, timeout):
        """Lets no one in and waits until no peer is connecting or in flight."""
        with self.cond:
            self.is_open = False
            end = time.time() + timeout
            while getattr(self, what) and time.time() < end:
                self.cond.wait(0.1)
            if getattr(self, what):
                raise Failure(f"{getattr(self, what)} peers still {what} after {timeout} s")

    def open(self):
        with self.cond:
            self.is_open = True
            self.cond.notify_all()

    def done(self):
        with self.cond:
            return self.started >= self.o.messages and self.inflight == 0


# --- The peers ------------------------------------------------------------------

class Peers:
    """Chatty peers send messages of every shape, flooding peers messages
    just under the byte limit; the phases say how many of each are active."""

    def __init__(self, options, gate, journal, stop, header_bytes):
        self.o = options
        self.gate = gate
        self.journal = journal
        self.stop = stop
        self.header_bytes = header_bytes
        self.chatty = max(1, options.peers - options.flood_peers)
        self.active_chatty = 0
        self.active_flood = 0
        self.errors = collections.Counter()

    def threads(self):
        threads = [threading.Thread(target=self.peer_main, args=(peer,), daemon=True)
                   for peer in range(self.o.peers)]
        threads.append(threading.Thread(target=self.phases, daemon=True))
        return threads

    def phases(self):
        for index, kind, chatty, flood, seconds in phases(self.o.seed, self.chatty, self.o.flood_peers):
            if self.stop.is_set():
                return
            self.active_chatty, self.active_flood = chatty, flood
            self.journal.log(f"phase {index}: {kind}, {chatty} chatty and {flood} flooding peers")
            self.stop.wait(seconds)

    def active(self, peer):
        if peer < self.chatty:
            return peer < self.active_chatty
        return peer - self.chatty < self.active_flood

    def plan(self, peer, k, flood=False):
        return make_plan(self.o.seed, peer, k, flood, self.o.cap, self.header_bytes)

    def peer_main(self, peer):
        k = 0
        flood = peer >= self.chatty
        while not self.stop.is_set():
            if not self.active(peer):
                self.stop.wait(0.05)
                continue
            plan, rng = self.plan(peer, k, flood)
            port = self.gate.enter()
            if port is None:
                if self.gate.started >= self.o.messages:
                    return
                continue
            s = socket.socket()
            s.settimeout(10)
            try:
                s.connect(("127.0.0.1", port))
            except OSError as error:
                # Not connected: nothing was sent, and the same connection is tried again.
                s.close()
                self.gate.connected()
                self.gate.finished(None)
                self.errors[type(error).__name__] += 1
                self.journal.problem(f"peer {peer}: connection {k} to port {port} failed: {error!r}")
                time.sleep(0.1)
                continue
            self.gate.connected()
            message = None
            try:
                message = self.run_plan(s, plan, rng, peer, k)
            finally:
                self.gate.finished(message)
            k += 1
            if plan.think:
                time.sleep(plan.think)

    def burst(self, port, number):
        """A short run of one peer's connections, each waited for, outside
        the gate: those whose ending the model cannot foresee are left out."""
        for k in range(12):
            plan, rng = self.plan(number, k)
            if plan.kind in ("overcap", "hold"):
                continue
            s = socket.socket()
            s.settimeout(10)
            s.connect(("127.0.0.1", port))
            self.gate.add(self.run_plan(s, plan, rng, number, k))

    def run_plan(self, s, plan, rng, peer, k):
        if plan.nodelay:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.settimeout(self.o.stuck_seconds)
        view = memoryview(plan.data)
        written = 0
        count = 0
        lo, hi = plan.segments
        cut_short = False
        try:
            while written < plan.stop_at:
                size = max(1, int(2 ** rng.uniform(lo, hi)))
                size = min(size, plan.stop_at - written)
                s.sendall(view[written:written + size])
                written += size
                count += 1
                if plan.pause_every and count % plan.pause_every == 0 and count < 40:
                    time.sleep(rng.uniform(0, 0.03))
                if count == plan.long_pause_at or (plan.kind == "trickle" and count <= TRICKLE_PAUSES):
                    # Silent for a while, yet well within the idle limit.
                    time.sleep(self.o.idle_ms / 1000 * 0.3)
        except (ConnectionResetError, BrokenPipeError):
            # The receiver stopped reading: after the cap or an empty line.
            cut_short = True
        except socket.timeout:
            self.errors["stuck writing"] += 1
            self.journal.problem(f"peer {peer}: connection {k} ({plan.kind}) took no bytes for "
                                 f"{self.o.stuck_seconds} s")
            s.close()
            return Message(peer, k, plan.kind, bytes(view[:written]), True, False)
        kind = plan.kind
        if kind == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            return Message(peer, k, kind, bytes(view[:written]), True, False)
        if kind == "close":
            s.close()
            return Message(peer, k, kind, plan.data, False, False)
        if plan.half_close and not cut_short:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        # The receiver closes once it has read the message: its reading has
        # ended before this peer opens its next connection.
        s.settimeout(self.o.stuck_seconds + self.o.idle_ms / 1000)
        try:
            while s.recv(65536):
                pass
        except (ConnectionResetError, BrokenPipeError):
            pass
        except socket.timeout:
            self.errors["never closed"] += 1
            self.journal.problem(f"peer {peer}: the program never closed connection {k} ({plan.kind})")
        s.close()
        data = plan.data[:plan.stop_at] if kind in ("halfclose", "hold") else plan.data
        return Message(peer, k, kind, data, False, True)
