"""The model of the chaos run: what the transcript must show for what the
peers sent, and the check of a transcript against it. Pure: no sockets, no
window, no clock."""
import codecs
import collections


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
    away in the middle of a handshake)."""

    __slots__ = ("peer", "k", "kind", "data", "prefix", "observed", "optional", "text")

    def __init__(self, peer, k, kind, data, prefix, observed, optional=False):
        self.peer, self.k, self.kind, self.data = peer, k, kind, data
        self.prefix, self.observed, self.optional = prefix, observed, optional
        self.text = None

    def expect(self, header, cap):
        """Turns the bytes into the block they must show, once."""
        if self.text is None:
            self.text = shown_text(header, self.data, cap)
            self.data = None


def check(text, messages, header):
    """Compares a transcript with the messages sent since it was last
    emptied: how many were shown, lost, duplicated, corrupted (a block that
    differs from what its peer sent, or one shown before an earlier block of
    its sender), and how many lines nobody sent (invented). An optional
    message not shown is not lost: it is counted as unreached."""
    details = []
    lines = text.split("\n") if text else []
    blocks = []
    invented = 0
    for line in lines:
        if line == header:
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
    lost_messages = [m for m in messages if id(m) not in where and not m.optional]
    for m in lost_messages[:10]:
        details.append(f"lost: peer {m.peer} connection {m.k} ({m.kind}), {len(m.text)} characters")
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
            "details": details}
