#!/usr/bin/python3
"""The chaos run's model and plan on canned transcripts, without a window:
a check that cannot tell a lost, duplicated, corrupted or invented block from
a good one would let any run pass."""
import os
import sys
import unittest

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from model import Message, check, decode, rows, shown_text  # noqa: E402
from plan import (CUT_SHORT, SPREAD_BYTES, SPREAD_SOURCES, SPREAD_THREADS, burst_plan, crowd_plan, make_plan,  # noqa: E402
                  phases, source_of, spread_phase, spread_plan, spread_sources, storm_plan, stranger_name)

HEADER = "localhost: "
CAP = 1024 * 1024


def sent(peer, k, data, prefix=False, observed=True, kind="eof", optional=False, source="127.0.0.1",
         header=HEADER):
    message = Message(peer, k, kind, data, prefix, observed, optional, source)
    message.expect(header, CAP)
    return message


def transcript(*blocks):
    return "\n".join(blocks)


class ShownText(unittest.TestCase):
    def test_blocks(self):
        cases = {
            "lines up to the end": (b"a\r\nb\r\n", 100, "localhost: \na\nb"),
            "last line without CR LF": (b"a\r\nb", 100, "localhost: \na\nb"),
            "an empty line ends the message": (b"a\r\n\r\nnever\r\n", 100, "localhost: \na"),
            "nothing sent": (b"", 100, "localhost: "),
            "lone CR and lone LF break the line": (b"a\rb\nc\r\n", 100, "localhost: \na\rb\nc"),
            "CR before CR LF": (b"a\r\r\nb\r\n", 100, "localhost: \na\r\nb"),
            "cut after cap bytes": (b"abcdef\r\n", 4, "localhost: \nabcd"),
            "cut inside CR LF": (b"abc\r\ndef\r\n", 4, "localhost: \nabc\r"),
            "windows-1251": (b"\xcf\xf0\xe8\xe2\xe5\xf2\r\n", 100, "localhost: \nПривет"),
            "undefined byte kept, NUL replaced": (b"\x98\0\r\n", 100, "localhost: \n\x98\ufffd"),
        }
        for name, (data, cap, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(shown_text(HEADER, data, cap), expected)

    def test_every_byte_decodes_to_one_character(self):
        data = bytes(b for b in range(256) if b not in b"\r\n")
        self.assertEqual(len(decode(data)), len(data))


class Check(unittest.TestCase):
    def counts(self, text, messages):
        result = check(text, messages, HEADER)
        return {key: value for key, value in result.items() if key not in ("details", "expected")}

    def test_transcripts(self):
        a = sent(1, 0, b"first line\r\n")
        b = sent(1, 1, b"second line\r\n")
        c = sent(2, 0, b"other peer\r\nsecond row\r\n")
        cut = sent(3, 0, b"cut short in the middle", prefix=True, observed=False, kind="reset")
        longer = sent(6, 0, b"abcd", prefix=True, observed=False, kind="reset")
        shorter = sent(7, 0, b"ab", prefix=True, observed=False, kind="reset")
        same = sent(4, 0, b"same\r\n")
        twin = sent(5, 0, b"same\r\n")
        unreached = sent(8, 0, b"never acknowledged\r\n", observed=False, kind="close", optional=True)
        none = dict(shown=0, lost=0, duplicated=0, corrupted=0, out_of_order=0, invented=0, unreached=0, gave_way=0)

        def expect(**counts):
            return dict(none, **counts)

        cases = {
            "all shown": (transcript(a.text, c.text, b.text), [a, b, c], expect(shown=3)),
            "other senders interleave freely": (transcript(c.text, a.text, b.text), [a, b, c], expect(shown=3)),
            "empty transcript": ("", [a], expect(lost=1)),
            "one lost": (transcript(a.text, c.text), [a, b, c], expect(shown=2, lost=1)),
            "one shown twice": (transcript(a.text, a.text, b.text), [a, b], expect(shown=2, duplicated=1)),
            "equal messages of two senders": (transcript(same.text, twin.text), [same, twin], expect(shown=2)),
            "one of two equal messages lost": (same.text, [same, twin], expect(shown=1, lost=1)),
            "a line changed": (transcript(HEADER, "other peer", "second rov", b.text), [b, c],
                               expect(shown=1, corrupted=1)),
            "a line missing": (transcript(HEADER, "second row", a.text), [a, c], expect(shown=1, corrupted=1)),
            "a block nobody sent": (transcript(a.text, HEADER, "made up"), [a], expect(shown=1, invented=2)),
            "a line before any header": (transcript("stray", a.text), [a], expect(shown=1, invented=1)),
            "a cut message shown in part": (transcript(HEADER, "cut short in"), [cut], expect(shown=1)),
            "a cut message shown whole": (cut.text, [cut], expect(shown=1)),
            "a cut message shown as its header only": (HEADER, [cut], expect(shown=1)),
            "a cut message shown twice": (transcript(cut.text, HEADER, "cut"), [cut], expect(shown=1, duplicated=1)),
            "a cut block that is another's whole": (transcript(shorter.text, longer.text), [longer, shorter],
                                                    expect(shown=2)),
            "a message never acknowledged, not shown": (a.text, [a, unreached], expect(shown=1, unreached=1)),
            "a message never acknowledged, shown": (transcript(a.text, unreached.text), [a, unreached],
                                                    expect(shown=2)),
            "a message never acknowledged, shown twice": (transcript(unreached.text, unreached.text), [unreached],
                                                          expect(shown=1, duplicated=1)),
            "a sender's later block first": (transcript(b.text, a.text), [a, b],
                                             expect(shown=2, corrupted=1, out_of_order=1)),
        }
        for name, (text, messages, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.counts(text, messages), expected, check(text, messages, HEADER)["details"])

    def test_order_counts_only_after_a_reading_that_ended(self):
        # A connection the peer reset is not known to have been read first.
        unobserved = sent(1, 0, b"reset one\r\n", observed=False, kind="close")
        later = sent(1, 1, b"later one\r\n")
        result = check(transcript(later.text, unobserved.text), [unobserved, later], HEADER)
        self.assertEqual((result["shown"], result["out_of_order"]), (2, 0))


    def test_order_counts_only_blocks_that_tell_whose_they_are(self):
        # Header-only blocks are alike: whichever peer's the first one is, no
        # sender's order is broken.
        first = sent(1, 0, b"first line\r\n")
        nothing = sent(1, 1, b"", kind="nothing")
        other = sent(2, 0, b"", kind="nothing")
        cut = sent(3, 0, b"cut short", prefix=True, observed=False, kind="reset")
        cases = {
            "two empty messages": ([first, nothing, other], transcript(other.text, first.text, nothing.text)),
            "an empty message and a cut one": ([first, nothing, cut], transcript(HEADER, first.text, cut.text)),
        }
        for name, (messages, text) in cases.items():
            with self.subTest(name):
                result = check(text, messages, HEADER)
                self.assertEqual((result["shown"], result["out_of_order"], result["corrupted"]),
                                 (len(messages), 0, 0), result["details"])
        # A block that does tell is still checked.
        later = sent(1, 2, b"later line\r\n")
        result = check(transcript(later.text, other.text, first.text), [first, later, other], HEADER)
        self.assertEqual(result["out_of_order"], 1)


class Bounds(unittest.TestCase):
    """Past the transcript's bounds messages leave it; who may give way."""
    STRANGER = "stranger-3: "

    def stranger(self, k, data, **options):
        return sent(900, k, data, source="127.0.0.3", header=self.STRANGER, **options)

    def counts(self, text, messages, bounds, rule="fair"):
        result = check(text, messages, [HEADER, self.STRANGER], bounds, rule)
        return (result["shown"], result["lost"], result["gave_way"]), result["details"]

    def test_who_gives_way(self):
        friend_a = sent(1, 0, b"friend one\r\n")
        friend_b = sent(1, 1, b"friend two\r\n")
        storm = self.stranger(0, b"\n" * 50, prefix=True, observed=False, kind="lfstorm")
        cut_storm = transcript(self.STRANGER, "\n" * 19)
        flood = [self.stranger(k, b"flood %d\r\n" % k) for k in range(1, 6)]
        # Rows: each friend message 2, each flood message 2, the storm 52.
        cases = {
            "within the bounds, a stranger's message not shown is lost":
                (transcript(friend_a.text, friend_b.text), [friend_a, friend_b, flood[0]], (1000, 100), "fair",
                 (2, 1, 0)),
            "a storm pushing the friend out while it holds more is a loss":
                (storm.text, [friend_a, friend_b, storm], (1000, 53), "fair", (1, 2, 0)),
            "a storm cut to its share keeps the friend":
                (transcript(friend_a.text, friend_b.text, cut_storm), [friend_a, friend_b, storm], (1000, 53),
                 "fair", (3, 0, 0)),
            "a stranger's flood gives way, oldest first":
                (transcript(friend_a.text, *(m.text for m in flood[2:]), friend_b.text),
                 [friend_a, *flood, friend_b], (1000, 10), "fair", (5, 0, 2)),
            "the friend pushed out by a flood while the flood holds more is a loss":
                (transcript(*(m.text for m in flood)), [friend_a, *flood], (1000, 10), "fair", (5, 1, 0)),
            "the friend holding the most gives way":
                (transcript(friend_b.text, flood[0].text), [friend_a, friend_b, flood[0]], (1000, 5), "fair",
                 (2, 0, 1)),
            "in characters too":
                (transcript(*(m.text for m in flood)), [friend_a, *flood], (60, 1000), "fair", (5, 1, 0)),
            "by the oldest rule, whoever sent them":
                (storm.text, [friend_a, friend_b, storm], (1000, 53), "oldest", (1, 0, 2)),
            "by the oldest rule, nothing leaves within the bounds":
                (storm.text, [friend_a, friend_b, storm], (1000, 100), "oldest", (1, 2, 0)),
            "without bounds every message not shown is lost":
                (storm.text, [friend_a, friend_b, storm], None, "fair", (1, 2, 0)),
        }
        for name, (text, messages, bounds, rule, expected) in cases.items():
            with self.subTest(name):
                counts, details = self.counts(text, messages, bounds, rule)
                self.assertEqual(counts, expected, details)

    def test_every_sender_has_its_header(self):
        friend = sent(1, 0, b"friend\r\n")
        other = self.stranger(0, b"stranger\r\n")
        result = check(transcript(other.text, friend.text), [friend, other], [HEADER, self.STRANGER])
        self.assertEqual((result["shown"], result["invented"], result["corrupted"]), (2, 0, 0), result["details"])
        # A block under another's header is corrupted.
        swapped = transcript(HEADER, "stranger", friend.text)
        result = check(swapped, [friend, other], [HEADER, self.STRANGER])
        self.assertEqual((result["shown"], result["corrupted"]), (1, 1), result["details"])

    def test_rows(self):
        self.assertEqual([rows(t) for t in ["a", "a\nb", "a\rb", "a\r\nb", "\n" * 5]], [1, 2, 2, 3, 6])


class Plans(unittest.TestCase):
    header = HEADER.encode()

    def test_drawn_from_the_seed_alone(self):
        for seed, peer, k, flood in [(14, 0, 0, False), (14, 3, 7, False), (15, 3, 7, False), (14, 55, 2, True)]:
            with self.subTest(seed=seed, peer=peer, k=k):
                one, _ = make_plan(seed, peer, k, flood, CAP, self.header)
                two, _ = make_plan(seed, peer, k, flood, CAP, self.header)
                self.assertEqual((one.kind, one.data, one.stop_at), (two.kind, two.data, two.stop_at))
        first, _ = make_plan(14, 3, 7, False, CAP, self.header)
        other, _ = make_plan(15, 3, 7, False, CAP, self.header)
        self.assertNotEqual(first.data, other.data)

    def test_what_the_model_relies_on(self):
        kinds = set()
        for k in range(300):
            flood = k % 10 == 0
            plan, _ = make_plan(7, k % 13, k, flood, CAP, self.header)
            kinds.add(plan.kind)
            with self.subTest(k=k, kind=plan.kind):
                lines = plan.data.split(b"\r\n")
                self.assertFalse(any(self.header in line for line in lines), "a line holds the header")
                if plan.kind in CUT_SHORT and len(plan.data) > 1:
                    self.assertNotEqual(plan.data[plan.stop_at - 1:plan.stop_at + 1], b"\r\n")
                if flood:
                    self.assertLess(len(plan.data), CAP)
        self.assertTrue({"flood", "empty", "eof", "close", "reset", "halfclose", "trickle"} <= kinds, kinds)

    def test_crowds_and_bursts(self):
        crowds = [crowd_plan(14, n) for n in range(20)]
        self.assertEqual(crowds, [crowd_plan(14, n) for n in range(20)])
        for wait, count, hold in crowds:
            self.assertTrue(wait > 0 and count > 0)
        # Some crowds end themselves within the idle limit, others outlast it.
        self.assertTrue(any(hold < 1 for _, _, hold in crowds) and any(hold > 1 for _, _, hold in crowds))
        for k in range(50):
            plan, _ = burst_plan(14, 4000, k, self.header)
            with self.subTest(k=k):
                self.assertEqual(plan.data, burst_plan(14, 4000, k, self.header)[0].data)
                self.assertEqual(plan.kind, "close")
                self.assertNotIn(self.header, plan.data)
                self.assertEqual(plan.data.count(b"\r\n"), 1)
                self.assertTrue(plan.data.endswith(b"\r\n"))

    def test_strangers(self):
        wait, storm, _ = storm_plan(14, 0, CAP)
        self.assertEqual(storm.data, storm_plan(14, 0, CAP)[1].data)
        self.assertTrue(10 <= wait <= 40)
        self.assertEqual(len(storm.data), CAP)
        self.assertNotIn(b"\r", storm.data)
        # More rows than the transcript holds, as the program counts them.
        self.assertGreater(rows(shown_text("stranger-3: ", storm.data, CAP)), 1_000_000)
        # The spread flood: 250 addresses, each one thread's alone.
        owners = [n for t in range(SPREAD_THREADS) for n in spread_sources(t)]
        self.assertEqual(sorted(owners), list(SPREAD_SOURCES))
        self.assertEqual(len(owners), 250)
        names = {stranger_name(source_of(n)) for n in SPREAD_SOURCES} | {stranger_name("127.0.0.3")}
        self.assertEqual(len(names), 251)
        for number, k in [(5, 0), (5, 1), (254, 7)]:
            with self.subTest(number=number, k=k):
                plan, _ = spread_plan(14, number, k)
                self.assertEqual(plan.data, spread_plan(14, number, k)[0].data)
                self.assertEqual(len(plan.data), SPREAD_BYTES)
                self.assertEqual(plan.data.count(b"\r\n"), 1)
                self.assertTrue(plan.data.endswith(b"\r\n"))
                self.assertTrue(plan.data.startswith(b"spread %d %d " % (number, k)))
                self.assertFalse(any(header.encode() in plan.data for header in names | {HEADER}))
        wait, seconds = spread_phase(14, 0)
        self.assertEqual((wait, seconds), spread_phase(14, 0))
        self.assertTrue(wait > 0 and seconds > 0)

    def test_phases(self):
        drawn = [step for _, step in zip(range(40), phases(14, 54, 6))]
        self.assertEqual(drawn, [step for _, step in zip(range(40), phases(14, 54, 6))])
        for index, kind, chatty, flood, seconds in drawn:
            with self.subTest(index=index):
                self.assertTrue(0 <= chatty <= 54 and 0 <= flood <= 6 and 3 <= seconds <= 10)
                self.assertEqual(flood > 0, kind == "flood" and flood > 0)
                if index % 4 == 1:
                    self.assertEqual(kind, "flood")


if __name__ == "__main__":
    unittest.main()
