"""The model of the chaos run: what the transcript must show for what the
peers sent, and the check of a transcript against it. Pure: no sockets, no
window, no clock."""
import codecs
import collections

# What the transcript holds at most (TForm1::TranscriptCharacters and
# TranscriptBlocks): past either, messages leave it.
TRANSCRIPT_CHARACTERS = 32 * 1024 * 1024
TRANSCRIPT_ROWS = 1_000_000
# Who gives way past a bound. "fair": the sender holding the most of the
# transcript, so that a friend's message pushed out while a stranger holds
# more is lost. "oldest": the oldest messages, whoever sent them.
BOUND_RULES = ("fair", "oldest")
FRIEND = "127.0.0.1"


def _keep_undefined(error):
    # A byte the page leaves undefined keeps its value, as the program maps it.
    return chr(error.object[error.start]), error.start + 1


codecs.register_error("chaos-keep", _keep_undefined)


def decode(data):
    """The program's code page: C.UTF-8 takes windows-1251."""
    return data.decode("cp1251", "chaos-keep").replace("\0", "\ufffd")


def shown_text(header, data, cap):
    """The block the transcript must show for the bytes the receiver gets:
    the header, then the lines up to an empty line or the end, the whole cut
    after cap bytes. Each lone CR or LF inside a line breaks it in the view;
    the copy keeps the CR, and gives the LF as the line break it is shown as."""
    data = data[:cap]
    parts = [header]
    position = 0
    while True:
        end = data.find(b"\r\n", position)
        if end < 0:
            if position < len(data):
                parts.append(decode(data[position:]))
            break
        if end == position:
            break
        parts.append(decode(data[position:end]))
        position = end + 2
    return "\n".join(parts)


class Message:
    """One connection as its peer saw it: the bytes the receiver got (data),
    whether the receiver may show only a start of them (prefix: the peer cut
    the connection), and whether the peer saw the receiver's reading end
    before it opened its next connection (observed), and whether the program
    may never have had it (optional: the connection was reset before the
    receiver's system acknowledged a byte of it, as when the listener moves
    away in the middle of a handshake). The source is the address it came
    from: the sender, as the program tells senders apart."""

    __slots__ = ("peer", "k", "kind", "data", "prefix", "observed", "optional", "source", "text")

    def __init__(self, peer, k, kind, data, prefix, observed, optional=False, source=FRIEND):
        self.peer, self.k, self.kind, self.data = peer, k, kind, data
        self.prefix, self.observed, self.optional, self.source = prefix, observed, optional, source
        self.text = None

    def expect(self, header, cap):
        """Turns the bytes into the block they must show, once."""
        if self.text is None:
            self.text = shown_text(header, self.data, cap)
            self.data = None


def rows(text):
    """The rows a block's text takes: each lone CR or LF starts one."""
    return text.count("\n") + text.count("\r") + 1


def passed_bounds(messages, bounds):
    """The units ("characters", "rows") in which the messages, all shown
    together, would pass the transcript's bounds."""
    if bounds is None:
        return set()
    characters, row_bound = bounds
    passed = set()
    if sum(len(m.text) + 1 for m in messages) > characters:
        passed.add("characters")
    if sum(rows(m.text) for m in messages) > row_bound:
        passed.add("rows")
    return passed


def gave_way(message, holdings, passed, friend, rule):
    """Whether a message not shown may have left the transcript past its
    bounds by the rule: by "oldest" any message may; by "fair" a stranger's
    may, and the friend's only where it holds at least as much as any
    stranger in a unit that was passed, so that it may have been the one
    holding the most."""
    if not passed:
        return False
    if rule == "oldest" or message.source != friend:
        return True
    mine = holdings.get(friend, {})
    return any(all(mine.get(unit, 0) >= held.get(unit, 0) for source, held in holdings.items() if source != friend)
               for unit in passed)


def check(text, messages, header, bounds=None, rule="fair", friend=FRIEND):
    """Compares a transcript with the messages sent since it was last
    emptied: how many were shown, lost, duplicated, corrupted (a block that
    differs from what its peer sent, or one shown before an earlier block of
    its sender), and how many lines nobody sent (invented). An optional
    message not shown is not lost: it is counted as unreached. The header is
    one, or a collection of every sender's. With bounds (characters, rows),
    a message not shown that left the transcript past them by the rule
    (gave_way) is not lost; how much each sender holds is what the
    transcript shows of its messages at the end."""
    headers = {header} if isinstance(header, str) else set(header)
    details = []
    lines = text.split("\n") if text else []
    blocks = []
    invented = 0
    for line in lines:
        if line in headers:
            blocks.append([line])
        elif blocks:
            blocks[-1].append(line)
        else:
            invented += 1
            details.append(f"a line before any header: {line[:60]!r}")
    exact = collections.defaultdict(list)
    partial = []
    for message in messages:
        (partial if message.prefix else exact[message.text]).append(message)
    where = {}
    duplicated = corrupted = 0
    left = []
    for index, block in enumerate(blocks):
        joined = "\n".join(block)
        candidates = exact.get(joined)
        if candidates is None:
            left.append((index, block, joined))
            continue
        free = [m for m in candidates if id(m) not in where]
        if free:
            where[id(free[0])] = index
        else:
            duplicated += 1
            details.append(f"block {index} shown again: peer {candidates[0].peer} connection {candidates[0].k}")
    for index, block, joined in left:
        candidates = [m for m in partial if m.text.startswith(joined)]
        free = [m for m in candidates if id(m) not in where]
        if free:
            free.sort(key=lambda m: m.text != joined)
            where[id(free[0])] = index
            continue
        if candidates:
            duplicated += 1
            details.append(f"block {index} shown again: peer {candidates[0].peer} connection {candidates[0].k}")
            continue
        # Whose block is it? Its longest line says, if anything does.
        key = max(block[1:], key=len, default="")[:64]
        owner = None
        if len(key) >= 4:
            owner = next((m for m in messages if key in m.text), None)
        if owner is not None:
            corrupted += 1
            if id(owner) not in where:
                where[id(owner)] = ("corrupted", index)
            expected = owner.text.split("\n")
            first = next((i for i, (a, b) in enumerate(zip(block, expected)) if a != b),
                         min(len(block), len(expected)))
            details.append(f"block {index} of peer {owner.peer} connection {owner.k} ({owner.kind}) differs: "
                           f"{len(block)} lines shown, {len(expected)} expected; first difference at line {first}")
        else:
            invented += len(block)
            details.append(f"block {index} of {len(block)} lines matches nothing sent: {joined[:80]!r}")
    shown = sum(1 for m in messages if isinstance(where.get(id(m)), int))
    unreached = sum(1 for m in messages if m.optional and id(m) not in where)
    holdings = collections.defaultdict(collections.Counter)
    for m in messages:
        position = where.get(id(m))
        if isinstance(position, int):
            joined = "\n".join(blocks[position])
            holdings[m.source]["characters"] += len(joined) + 1
            holdings[m.source]["rows"] += rows(joined)
    passed = passed_bounds(messages, bounds)
    missing = [m for m in messages if id(m) not in where and not m.optional]
    lost_messages = [m for m in missing if not gave_way(m, holdings, passed, friend, rule)]
    for m in lost_messages[:10]:
        details.append(f"lost: peer {m.peer} connection {m.k} ({m.kind}) from {m.source}, {len(m.text)} characters"
                       + (f", pushed out past the {' and '.join(sorted(passed))} bound while another sender "
                          "held more" if passed else ""))
    # A sender's blocks in the order their reading ended.
    order = 0
    by_peer = collections.defaultdict(list)
    for m in messages:
        by_peer[m.peer].append(m)
    # A block that more than one message could have made does not tell whose
    # it is: its place in its sender's order is not known, whatever the
    # matching above chose.
    def certain(m):
        joined = "\n".join(blocks[where[id(m)]])
        return len(exact.get(joined, ())) + sum(1 for other in partial if other.text.startswith(joined)) == 1

    for peer, sent in by_peer.items():
        barrier = -1
        barrier_k = None
        for m in sorted(sent, key=lambda m: m.k):
            position = where.get(id(m))
            if not isinstance(position, int) or not certain(m):
                continue
            if position < barrier:
                order += 1
                details.append(f"peer {peer}: connection {m.k} shown at block {position}, before connection "
                               f"{barrier_k} (block {barrier}) whose reading ended before it began")
            if m.observed and position > barrier:
                barrier, barrier_k = position, m.k
    corrupted += order
    return {"expected": len(messages), "shown": shown, "lost": len(lost_messages), "duplicated": duplicated,
            "corrupted": corrupted, "out_of_order": order, "invented": invented, "unreached": unreached,
            "gave_way": len(missing) - len(lost_messages), "details": details}
