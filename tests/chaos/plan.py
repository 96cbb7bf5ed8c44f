"""The seeded plan of the chaos run: what each connection sends, how, and how
it ends, and the phases of the run. Pure: drawn from the seed alone, so that
peer p's k-th connection is the same in every run with that seed."""
import random


class Plan:
    __slots__ = ("kind", "data", "stop_at", "nodelay", "segments", "pause_every", "long_pause_at", "half_close",
                 "think")


def random_line(rng, length, forbidden):
    while True:
        line = rng.randbytes(length).replace(b"\r\n", b"\r\0")
        # No line may hold the header: the model finds blocks by it.
        if forbidden not in line:
            return line


def line_length(rng):
    r = rng.random()
    if r < 0.6:
        return rng.randint(1, 60)
    if r < 0.9:
        return rng.randint(61, 2000)
    if r < 0.98:
        return rng.randint(2001, 16384)
    return rng.randint(16385, 65536)


CHATTY_KINDS = [("empty", 28), ("eof", 24), ("close", 10), ("reset", 9), ("halfclose", 8), ("pause", 5),
                ("hold", 3), ("overcap", 2), ("nothing", 2), ("trickle", 3), ("crstorm", 1)]
# A trickler sends a few bytes at a time with long silences between them,
# each well within the idle limit, their sum beyond it.
TRICKLE_PAUSES = 4
# The kinds that stop sending inside a line.
CUT_SHORT = ("reset", "halfclose", "hold")


def make_plan(seed, peer, k, flood, cap, header_bytes):
    """The plan of peer's k-th connection, and the random source that its
    sending goes on drawing from (the sizes of the writes)."""
    rng = random.Random(f"{seed}/{peer}/{k}")
    plan = Plan()
    plan.think = rng.uniform(0.05, 0.4) if flood else rng.choice([0, 0, 0.002, 0.01, 0.05, 0.2])
    if flood:
        plan.kind = "flood"
        count = rng.randint(1, 8)
        total = int(cap * rng.uniform(0.85, 0.97))
        lines = [random_line(rng, max(1, total // count), header_bytes) for _ in range(count)]
        data = b"".join(line + b"\r\n" for line in lines)
        if rng.random() < 0.5:
            data += b"\r\n"
        plan.segments = (12, 16)
    else:
        kinds, weights = zip(*CHATTY_KINDS)
        plan.kind = rng.choices(kinds, weights)[0]
        if plan.kind == "overcap":
            lines = [random_line(rng, cap + rng.randint(1, 65536), header_bytes)]
        elif plan.kind == "nothing":
            lines = []
        elif plan.kind == "crstorm":
            # Each lone CR starts a row of its own.
            lines = [b"before the storm" + b"\r" * rng.randint(1000, 10000) + b"after it"]
        else:
            lines = [random_line(rng, line_length(rng), header_bytes) for _ in range(rng.randint(1, 20))]
        data = b"".join(line + b"\r\n" for line in lines)
        if plan.kind == "empty":
            data += b"\r\n"
            if rng.random() < 0.3:
                # Lines after the empty one are sent and never shown.
                data += random_line(rng, rng.randint(1, 3000), header_bytes) + b"\r\nafter\r\n"
        elif plan.kind in ("eof", "close") and lines and rng.random() < 0.5:
            data = data[:-2]  # the last line goes without CR LF
        plan.segments = (0, 3) if plan.kind == "trickle" else (0, 16)
    plan.data = data
    plan.stop_at = len(data)
    if plan.kind in CUT_SHORT and data:
        # Stops inside a line: never in a CR LF, so what the receiver shows is
        # the start of what was meant.
        while True:
            plan.stop_at = rng.randint(1, len(data) - 1) if len(data) > 1 else 1
            if data[plan.stop_at - 1:plan.stop_at + 1] != b"\r\n":
                break
    plan.nodelay = rng.random() < 0.5
    plan.pause_every = 0 if rng.random() < 0.6 else rng.randint(1, 8)
    plan.long_pause_at = rng.randint(0, 5) if plan.kind == "pause" else -1
    # Every observed ending but the silent hold ends the stream; an empty line
    # ends the message by itself, so there it is a toss-up.
    plan.half_close = plan.kind not in ("empty", "hold") or rng.random() < 0.5
    return plan, rng


def phases(seed, chatty, flood_peers):
    """The run's phases, one after another for ever: (index, kind, active
    chatty peers, active flooding peers, seconds it lasts)."""
    rng = random.Random(f"{seed}/phases")
    index = 0
    while True:
        kind = "flood" if index % 4 == 1 or rng.random() < 0.1 else rng.choice(["calm", "busy", "full"])
        active_chatty = {"calm": rng.randint(1, 5), "busy": rng.randint(6, 30), "full": chatty,
                         "flood": rng.randint(0, 20)}[kind]
        active_flood = rng.randint(2, flood_peers) if kind == "flood" and flood_peers else 0
        yield index, kind, active_chatty, active_flood, rng.uniform(3, 10)
        index += 1


# Peer numbers of the connections that are not a chatty or flooding peer's:
# the silent crowds, and the bursts sent while the listener moves.
CROWD_PEER = 2000
BURST_PEER = 4000
BURST_THREADS = 8
BURST_LENGTH = 100


def crowd_plan(seed, n):
    """The n-th silent crowd: seconds before it comes, how many connections
    it opens, and how long they stay silent, in idle limits: some end
    themselves, the others are cut by the limit."""
    rng = random.Random(f"{seed}/crowd/{n}")
    return rng.uniform(5, 25), rng.randint(50, 400), rng.uniform(0.2, 2.0)


def burst_plan(seed, peer, k, header_bytes):
    """A connection of the burst sent while the listener moves: one short
    line, then closed at once, as a copy of the program sends."""
    rng = random.Random(f"{seed}/{peer}/{k}")
    plan = Plan()
    plan.kind = "close"
    plan.data = random_line(rng, rng.randint(1, 200), header_bytes) + b"\r\n"
    plan.stop_at = len(plan.data)
    plan.segments = (0, 16)
    plan.nodelay = rng.random() < 0.5
    plan.pause_every = 0
    plan.long_pause_at = -1
    plan.half_close = False
    plan.think = 0
    return plan, rng


# The strangers. The friend is every peer above, on 127.0.0.1; strangers come
# from other loopback addresses, each of which the run's hosts file names.
STORM_PEER = 6000
STORM_SOURCE = "127.0.0.3"
SPREAD_PEER = 7000
# 250 addresses, 127.0.0.5 to 127.0.0.254, each its own sender.
SPREAD_SOURCES = range(5, 255)
SPREAD_THREADS = 10
SPREAD_BYTES = 4096


def source_of(number):
    return f"127.0.0.{number}"


def stranger_name(source):
    return "stranger-" + source.rsplit(".", 1)[1]


def storm_plan(seed, n, cap):
    """The n-th storm of one stranger: seconds before it comes, and its
    connection: a tag, then lone LFs to the byte limit, each a row of its
    own; cap bytes of them are more rows than the transcript holds."""
    rng = random.Random(f"{seed}/storm/{n}")
    plan = Plan()
    plan.kind = "lfstorm"
    tag = b"storm %d" % n
    plan.data = tag + b"\n" * (cap - len(tag))
    plan.stop_at = len(plan.data)
    plan.segments = (12, 16)
    plan.nodelay = rng.random() < 0.5
    plan.pause_every = 0
    plan.long_pause_at = -1
    plan.half_close = True
    plan.think = 0
    return rng.uniform(10, 40), plan, rng


def spread_phase(seed, n):
    """The n-th flood from many addresses: seconds before it comes, and how
    long it lasts."""
    rng = random.Random(f"{seed}/spread/{n}")
    return rng.uniform(5, 25), rng.uniform(3, 8)


def spread_sources(thread):
    """The addresses one thread of the spread flood sends from, in turn: no
    two threads share one, so each address's connections follow each other."""
    return [n for n in SPREAD_SOURCES if n % SPREAD_THREADS == thread]


def spread_plan(seed, number, k):
    """The k-th message from 127.0.0.number in a spread flood: one line of
    letters, 4 KB with its CR LF, tagged, so that it holds no header."""
    rng = random.Random(f"{seed}/spread/{number}/{k}")
    plan = Plan()
    plan.kind = "spread"
    tag = b"spread %d %d " % (number, k)
    letters = bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=SPREAD_BYTES - 2 - len(tag)))
    plan.data = tag + letters + b"\r\n"
    plan.stop_at = len(plan.data)
    plan.segments = (0, 16)
    plan.nodelay = rng.random() < 0.5
    plan.pause_every = 0
    plan.long_pause_at = -1
    plan.half_close = True
    plan.think = 0
    return plan, rng
