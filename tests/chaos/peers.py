"""The peers of the chaos run: threads that connect to the program over
loopback and send what their plan says, the gate that lets them in, and what
the machine's socket table tells of the program's sockets."""
import collections
import ctypes
import random
import socket
import struct
import threading
import time

from journal import Failure
from model import Message
from plan import (BURST_LENGTH, BURST_PEER, BURST_THREADS, CROWD_PEER, SPREAD_PEER, SPREAD_SOURCES, SPREAD_THREADS,
                  STORM_PEER, STORM_SOURCE, TRICKLE_PAUSES, burst_plan, crowd_plan, make_plan, phases, source_of, spread_phase,
                  spread_plan, spread_sources, storm_plan)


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


def socket_filters_allowed():
    """Whether this process may put a filter on its own socket, as the program
    does to shut its listener's door before it closes it: some systems let
    only privileged programs."""
    class Instruction(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8), ("k", ctypes.c_uint32)]

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(Instruction))]

    accept_all = Instruction(0x06, 0, 0, 0xFFFFFFFF)  # BPF_RET | BPF_K
    program = Program(1, ctypes.pointer(accept_all))
    with socket.socket() as s:
        try:
            s.setsockopt(socket.SOL_SOCKET, 26, bytes(program))  # SO_ATTACH_FILTER
            return True
        except OSError:
            return False


TCP_CLOSE = 7


def tcp_state(s):
    """The connection's state, and the sequence numbers that the receiver's
    system has acknowledged: 1 for the handshake, then one per byte and one
    for a FIN. Both are kept after a reset."""
    try:
        info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 232)
    except OSError:
        return TCP_CLOSE, 0
    return info[0], struct.unpack_from("Q", info, 120)[0] if len(info) >= 128 else 0


def acknowledged(s):
    return tcp_state(s)[1]


def wait_acknowledged(s, count, seconds):
    """Waits until count sequence numbers are acknowledged, or the
    connection is closed, at most seconds."""
    end = time.time() + seconds
    state, acked = tcp_state(s)
    while acked < count and state != TCP_CLOSE and time.time() < end:
        time.sleep(0.002)
        state, acked = tcp_state(s)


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
        # Ports the listener has moved away from while peers were connecting.
        self.retired = set()

    def full(self):
        return self.epoch_bytes > self.o.epoch_bytes

    def enter(self, wait=True):
        """The port to connect to, or None when the run is over (or, unless
        told to wait, when the gate is shut)."""
        with self.cond:
            # A full epoch waits for the window side to check and clear it.
            while (not self.is_open or self.full()) and not self.stop.is_set():
                if not wait:
                    return None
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
        threads.append(threading.Thread(target=self.crowd_main, daemon=True))
        if self.o.strangers:
            threads.append(threading.Thread(target=self.storm_main, daemon=True))
            threads.append(threading.Thread(target=self.spread_main, daemon=True))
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
            sent = self.connection(peer, k, plan, rng)
            if sent is None:
                if self.gate.started >= self.o.messages:
                    return
                continue
            if sent:
                k += 1
                if plan.think:
                    time.sleep(plan.think)

    def connect(self, peer, k, wait=True, source=None):
        """A socket connected through the gate, from the source address if
        one is given; None if the gate gave no port, False if the connection
        failed (nothing was sent)."""
        port = self.gate.enter(wait)
        if port is None:
            return None
        s = socket.socket()
        s.settimeout(10)
        try:
            if source:
                s.bind((source, 0))
            s.connect(("127.0.0.1", port))
        except OSError as error:
            s.close()
            self.gate.connected()
            self.gate.finished(None)
            if isinstance(error, (ConnectionRefusedError, ConnectionResetError)) and port in self.gate.retired:
                # The listener moved away meanwhile, as a user may move it;
                # a handshake it had begun is reset.
                self.errors["refused by a port moved away from"] += 1
                time.sleep(0.05)
            else:
                self.errors[type(error).__name__] += 1
                self.journal.problem(f"peer {peer}: connection {k} to port {port} failed: {error!r}")
                time.sleep(0.1)
            return False
        self.gate.connected()
        return s

    def connection(self, peer, k, plan, rng, wait=True, source=None):
        """One connection of the plan: True once sent, False when it did not
        connect (the same connection is tried again), None when the gate
        gave no port."""
        s = self.connect(peer, k, wait, source)
        if not s:
            return s
        message = None
        try:
            message = self.run_plan(s, plan, rng, peer, k)
            if source:
                message.source = source
            # A storm may be cut to its share of the transcript's rows.
            message.prefix = message.prefix or plan.kind == "lfstorm"
        finally:
            self.gate.finished(message)
        return True

    def storm_main(self):
        """Now and then one stranger's 1 MiB of lone LFs: more rows than the
        transcript holds, after whatever the friend has sent."""
        n = 0
        while True:
            wait, plan, rng = storm_plan(self.o.seed, n, self.o.cap)
            if self.stop.wait(wait):
                return
            self.journal.log(f"a storm of lone LFs from {STORM_SOURCE}")
            while not self.stop.is_set():
                sent = self.connection(STORM_PEER, n, plan, rng, source=STORM_SOURCE)
                if sent is None:
                    return
                if sent:
                    break
            n += 1

    def spread_main(self):
        """Now and then a flood of 4 KB messages from 250 addresses at once."""
        n = 0
        counts = collections.Counter()
        while True:
            wait, seconds = spread_phase(self.o.seed, n)
            if self.stop.wait(wait):
                return
            self.journal.log(f"a flood from {len(SPREAD_SOURCES)} addresses for {seconds:.1f} s")
            end = time.time() + seconds

            def sender(thread):
                sources = spread_sources(thread)
                turn = 0
                while time.time() < end and not self.stop.is_set():
                    number = sources[turn % len(sources)]
                    plan, rng = spread_plan(self.o.seed, number, counts[number])
                    sent = self.connection(SPREAD_PEER + number, counts[number], plan, rng,
                                           source=source_of(number))
                    if sent is None:
                        return
                    if sent:
                        counts[number] += 1
                        turn += 1
            threads = [threading.Thread(target=sender, args=(t,), daemon=True) for t in range(SPREAD_THREADS)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            n += 1

    def crowd_main(self):
        """Now and then a crowd of connections that send nothing at all, held
        open together, some beyond the idle limit."""
        n = 0
        while True:
            wait, count, hold = crowd_plan(self.o.seed, n)
            if self.stop.wait(wait):
                return
            peer = CROWD_PEER + n
            held = []
            for k in range(count):
                # Never waits at a shut gate with connections held: the window
                # side waits for them to end before it opens it again.
                s = self.connect(peer, k, wait=not held)
                if s is None:
                    break
                if s:
                    held.append((k, s))
            n += 1
            if not held:
                continue
            self.journal.log(f"a silent crowd of {len(held)} connections for {hold:.1f} idle limits")
            time.sleep(hold * self.o.idle_ms / 1000)
            for k, s in held:
                try:
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            for k, s in held:
                message = None
                try:
                    reset = self.wait_closed(s, peer, k, "silent")
                    message = Message(peer, k, "silent", b"", False, False, reset and acknowledged(s) <= 1)
                finally:
                    s.close()
                    self.gate.finished(message)

    def move_burst(self, number, done):
        """Short messages sent back to back from a few threads while the
        listener moves, so that some wait in its backlog as it goes."""
        def sender(peer):
            k = 0
            while k < BURST_LENGTH and not done.is_set() and not self.stop.is_set():
                plan, rng = burst_plan(self.o.seed, peer, k, self.header_bytes)
                # A full epoch ends the burst: the window side, which waits for
                # it, is the one to clear it.
                sent = self.connection(peer, k, plan, rng, wait=False)
                if sent is None:
                    return
                k += sent
        threads = [threading.Thread(target=sender, args=(BURST_PEER + number * BURST_THREADS + t,), daemon=True)
                   for t in range(BURST_THREADS)]
        for thread in threads:
            thread.start()
        return threads

    def wait_closed(self, s, peer, k, kind):
        """Reads until the receiver closes; whether it reset the connection."""
        s.settimeout(self.o.stuck_seconds + self.o.idle_ms / 1000)
        try:
            while s.recv(65536):
                pass
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            self.errors["never closed"] += 1
            self.journal.problem(f"peer {peer}: the program never closed connection {k} ({kind})")
        return False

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
        # What no byte of ever reached the receiver's system, the program
        # cannot have had: a handshake the listener never completed.
        if kind in ("reset", "close"):
            # Whether the first byte got there takes a moment to tell.
            wait_acknowledged(s, 2, 5)
            unreached = acknowledged(s) <= 1
            if kind == "close":
                s.close()
                return Message(peer, k, kind, plan.data, False, False, unreached)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            return Message(peer, k, kind, bytes(view[:written]), True, False, unreached)
        if plan.half_close and not cut_short:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        # The receiver closes once it has read the message: its reading has
        # ended before this peer opens its next connection.
        reset = self.wait_closed(s, peer, k, kind) or cut_short
        unreached = reset and acknowledged(s) <= 1
        s.close()
        data = plan.data[:plan.stop_at] if kind in ("halfclose", "hold") else plan.data
        return Message(peer, k, kind, data, False, True, unreached)
