/*
 * Holds the constant data from which Page::addBestFits in codepage_posix.cpp completes its
 * encoding hash. That code searches Pages for its own number, then walks each segment of the
 * matching array, counting characters up from the segment's start. The page's own characters and
 * the fullwidth forms are in the hash by then, and a character already there is skipped, so the
 * data can add entries but never change one. For the same reason, if two segments cover one
 * character, the earlier one wins.
 */
#pragma once

// Windows' best fits for the characters that each ANSI page lacks, as
// WideCharToMultiByte makes them without flags: the stand-in no longer depends
// on the locale's transliteration. Each segment gives, from its first
// character on, the byte that each character becomes; "?" is no fit (written
// "\?" in a run, where "??" would start a trigraph). The page's own
// characters in a segment show their own byte. Fits onto control
// characters (874's cp437 glyphs: ◙ to LF, ♪ to CR) are left out, as a CR or LF
// would cut the line; so are fits onto bytes the page leaves undefined.
// Fullwidth ASCII (U+FF01 to U+FF5E) becomes plain ASCII on every page;
// 1257 and 1258 have no other fits.

#include <cstddef>
#include <iterator>

namespace CodePage::BestFit {

// A byte's position is its meaning: the byte at index i belongs to the character first + i. {
// 0x0108, "CcCc" } thus maps 0x0108 to C, 0x0109 to c, 0x010a to C and 0x010b to c. Inserting or
// dropping one byte shifts every character after it in the segment.
struct Segment {
    char16_t first;
    // The reader stops at the terminating NUL, so no length is stored and no character can be
    // fitted to byte zero. A "?" only holds a place: it is not inserted, and the encoder writes
    // "?" by itself for a character it cannot find.
    const char* bytes;
};

// clang-format off
constexpr Segment Page874[] = {
    { 0x2500, "\xc4?\xb3" }, { 0x250c, "\xda\?\?\?\xbf\?\?\?\xc0\?\?\?\xd9" },
    { 0x2550, "\xcd\xba\?\?\xc9\?\?\xbb\?\?\xc8\?\?\xbc" },
};
// Some literals are split because a hex escape swallows every hex digit that follows it. In {
// 0x00af, "\x97\xb0\xb1" "23" } the split keeps 2 and 3 as bytes of their own, for the characters
// 0x00b2 and 0x00b3; joined, they would become part of the escape before them. Keep the split
// whenever the next character is 0 to 9, a to f or A to F.
constexpr Segment Page1250[] = {
    { 0x00a1, "!cL\xa4Y" }, { 0x00aa, "a" }, { 0x00af, "\x97\xb0\xb1" "23" },
    { 0x00b9, "1o\xbb" "113?A\xc1\xc2" "A\xc4" "AA\xc7" "E\xc9" "E\xcbI\xcd\xceI?NO\xd3\xd4O\xd6\xd7" },
    { 0x00d8, "OU\xdaU" },
    { 0x00e0, "a\xe1\xe2" "a\xe4" "aa\xe7" "e\xe9" "e\xebi\xed\xeei?no\xf3\xf4o\xf6\xf7ou\xfau\xfc\xfd" },
    { 0x00fe, "?yAa" }, { 0x0108, "CcCc" }, { 0x0112, "EeEeEe" },
    { 0x011c, "GgGgGgGgHhHhIiIiIiIiIi\?\?JjKk?\xc5\xe5Ll" },
    { 0x0145, "Nn" }, { 0x014c, "OoOo\xd5\xf5Oo\xc0\xe0Rr" }, { 0x015c, "Ss" }, { 0x0166, "TtUuUuUu" },
    { 0x0172, "UuWwYyY" }, { 0x0180, "b" }, { 0x0189, "\xd0" }, { 0x0191, "Ff" }, { 0x0197, "I\?\?l" },
    { 0x019f, "OOo" },
    { 0x01ab, "t\?\?TUu" }, { 0x01b6, "z" }, { 0x01c0, "|\?\?!" }, { 0x01cd, "AaIiOoUuUuUuUuUu?Aa" },
    { 0x01e4, "GgGgKkOoOo\?\?j" }, { 0x0261, "g" }, { 0x02b9, "'\"\x91'" }, { 0x02c4, "^?^\xa1'\xaf\xb4`?_" },
    { 0x02dc, "~" }, { 0x0300, "`\xb4^~\xaf\xaf\xa2\xff\xa8?\xb0?\xa1?\"" }, { 0x0327, "\xb8" }, { 0x0331, "__" },
    { 0x037e, ";" }, { 0x03b2, "\xdf" }, { 0x03bc, "\xb5" }, { 0x04bb, "h" }, { 0x0589, ":" }, { 0x066a, "%" },
    { 0x2000, "       " }, { 0x2010, "--" }, { 0x2024, "\x95" }, { 0x2032, "'\x94?`" }, { 0x203c, "!" },
    { 0x2044, "/" }, { 0x2070, "\xb0\?\?\?45678" }, { 0x2080, "0123456789" }, { 0x20a4, "\xa3" }, { 0x2102, "C" },
    { 0x2107, "E\?\?gHHHh?IILl?N\?\?PPQRRR" }, { 0x2124, "Z\?\?\?Z?K\xc5" "BCeeEF?Mo" }, { 0x2190, "\x8b^\x9b\xa1-|" },
    { 0x21a8, "|" }, { 0x2205, "\xd8" }, { 0x2212, "-\xb1?/\\*\xb0\x95" }, { 0x221f, "L\?\?\?|" }, { 0x2236, ":" },
    { 0x223c, "~" }, { 0x226a, "\xab\xbb" }, { 0x22c5, "\xb7" }, { 0x2302, "\xa6^" }, { 0x2329, "<>" },
    { 0x2500, "\xa6?-" }, { 0x250c, "-\?\?\?\xac\?\?\?L\?\?\?-\?\?\?+" }, { 0x2524, "+" }, { 0x252c, "T" },
    { 0x2534, "+" },
    { 0x253c, "+" }, { 0x2550, "=\xa6\?\?-\?\?\xac\?\?L\?\?-\?\?\xa6\?\?\xa6\?\?T\?\?\xa6\?\?+" },
    { 0x2580, "-\?\?\?-\?\?\?-" },
    { 0x2591, "---" }, { 0x25a0, "\xa6" }, { 0x25ac, "-" }, { 0x25b2, "^" }, { 0x25ba, ">?\xa1" }, { 0x25c4, "<" },
    { 0x25cb, "0" }, { 0x25d8, "\x95" "0" }, { 0x263a, "\xa2\xa2" "0\?\?\?+?>" },
    { 0x2660, "\xa6\?\?\xa6?\xa6\xa6\?\?\?dd" },
    { 0x2758, "|\?\?\x91\x92\x93\x94" }, { 0x3000, " " }, { 0x3008, "<>\xab\xbb" }, { 0x301a, "[]?\x93\x94\x84" },
    { 0x30fb, "\xb7\x97" },
};
// Also the page of the C and POSIX locales, so these fits apply when no language is set. The first
// segment runs from 0x00c0 past 0x00ff into 0x0100 without a break: é (0x00e9) is at index 41 and
// becomes e, while æ (0x00e6), at index 38, meets a "?" and has no fit.
constexpr Segment Page1251[] = {
    { 0x00c0, "AAAAAA?CEEEEIIII?NOOOOO?OUUUUY\?\?aaaaaa?ceeeeiiii?nooooo?ouuuuy?yAaAaAaCcCcCcCcDdDdEe" },
    { 0x0114, "EeEeEeEeGgGgGgGgHhHhIiIiIiIiI\?\?\?JjKk?LlLlLl\?\?LlNnNnNn\?\?\?OoOoOo\?\?RrRrRrSsSsSsSsTtTtTt" },
    { 0x0168, "UuUuUuUuUuUuWwYyYZzZzZz?b" }, { 0x0197, "I\?\?l" }, { 0x019f, "OOo" }, { 0x01ab, "t\?\?TUu" },
    { 0x01cd, "AaIiOoUuUuUuUuUu?Aa" }, { 0x01e4, "GgGgKkOoOo\?\?j" }, { 0x203c, "!" }, { 0x2190, "<^>v-\xa6" },
    { 0x21a8, "\xa6" }, { 0x2219, "\x95v" }, { 0x221f, "L" }, { 0x2302, "\xa6" }, { 0x2500, "-?\xa6" },
    { 0x250c, "-\?\?\?\xac\?\?\?L\?\?\?-\?\?\?+" }, { 0x2524, "+" }, { 0x252c, "T" }, { 0x2534, "+" }, { 0x253c, "+" },
    { 0x2550, "=\xa6-\xe3\xe3\xac\xac\xacLLL---\xa6\xa6\xa6\xa6\xa6\xa6TTT\xa6\xa6\xa6+++" },
    { 0x2580, "-\?\?\?-\?\?\?-\?\?\?\xa6\?\?\?\xa6---" }, { 0x25a0, "\xa6" }, { 0x25ac, "-" }, { 0x25b2, "^" },
    { 0x25ba, ">?\xa1" }, { 0x25c4, "<" }, { 0x25cb, "0" }, { 0x25d8, "\x95" "0" }, { 0x263a, "OO0\?\?\?+?>" },
    { 0x2660, "\xa6\?\?\xa6?\xa6\xa6\?\?\?dd" },
};
// The page of every language that LanguagePages does not list. An escaped backslash is one byte
// and so takes one place: in the segment at 0x2212, "\\" stands for 0x2216, and the final 8 falls
// on index 12, which is 0x221e, the infinity sign. The page's own bytes help to check the
// alignment: Œ (0x0152) is index 4 of the segment at 0x014e and must show \x8c there.
constexpr Segment Page1252[] = {
    { 0x0100, "AaAaAaCcCcCcCcDd\xd0" "dEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\?\?JjKk?LlLlLl\?\?LlNnNnNn\?\?\?Oo" },
    { 0x014e, "OoOo\x8c\x9cRrRrRrSsSsSs\x8a\x9aTtTtTtUuUuUuUuUuUuWwYy\x9fZzZz\x8e\x9e?b" }, { 0x0189, "\xd0" },
    { 0x0191, "\x83" }, { 0x0197, "I\?\?l" }, { 0x019f, "OOo" }, { 0x01ab, "t\?\?TUu" }, { 0x01b6, "z" },
    { 0x01c0, "|\?\?!" }, { 0x01cd, "AaIiOoUuUuUuUuUu?Aa" }, { 0x01e4, "GgGgKkOoOo\?\?j" }, { 0x0261, "g" },
    { 0x02b9, "'\"?'" }, { 0x02c4, "^?\x88?'\xaf\xb4`?_" }, { 0x02da, "\xb0" },
    { 0x0300, "`\xb4^~\xaf\xaf\?\?\xa8?\xb0\?\?\?\"" }, { 0x0327, "\xb8" }, { 0x0331, "__" }, { 0x037e, ";" },
    { 0x0393, "G" }, { 0x0398, "T" }, { 0x03a3, "S\?\?F\?\?O" }, { 0x03b1, "a\xdf?de" },
    { 0x03bc, "\xb5\?\?\?p\?\?st?f" },
    { 0x04bb, "h" }, { 0x0589, ":" }, { 0x066a, "%" }, { 0x2000, "       " }, { 0x2010, "--" }, { 0x2017, "=" },
    { 0x2024, "\xb7" }, { 0x2032, "'\?\?`" }, { 0x2044, "/" }, { 0x2070, "\xb0\?\?\?45678" }, { 0x207f, "n0123456789" },
    { 0x20a1, "\xa2\?\?\xa3\?\?P" }, { 0x2102, "C" }, { 0x2107, "E\?\?gHHHh?IILl?N\?\?PPQRRR" },
    { 0x2124, "Z\?\?\?Z?K\xc5" "BCeeEF?Mo" }, { 0x2205, "\xd8" }, { 0x2212, "-\xb1?/\\*\xb0\xb7v\?\?\?8" },
    { 0x2223, "|" },
    { 0x2229, "n" }, { 0x2236, ":" }, { 0x223c, "~" }, { 0x2248, "\x98" }, { 0x2261, "=\?\?==" },
    { 0x226a, "\xab\xbb" },
    { 0x22c5, "\xb7" }, { 0x2302, "\xa6^" }, { 0x2310, "\xac" }, { 0x2320, "()" }, { 0x2329, "<>" },
    { 0x2500, "-?\xa6" }, { 0x250c, "+\?\?\?+\?\?\?+\?\?\?+\?\?\?+" }, { 0x2524, "\xa6" }, { 0x252c, "-" },
    { 0x2534, "-" },
    { 0x253c, "+" }, { 0x2550, "-\xa6++++++++++++\xa6\xa6\xa6\xa6\xa6\xa6------+++" },
    { 0x2580, "\xaf\?\?\?_\?\?\?\xa6\?\?\?\xa6\?\?\?\xa6\xa6\xa6\xa6" }, { 0x25a0, "\xa6" }, { 0x263c, "\xa4" },
    { 0x2758, "|" },
    { 0x3000, " " }, { 0x3008, "<>\xab\xbb" }, { 0x301a, "[]" }, { 0x30fb, "\xb7" },
};
// The three long Latin segments, at 0x00c0, 0x0114 and 0x0168, hold the same text as those of
// Page1251, but nothing ties the two arrays together, so a change to one has to be repeated in the
// other. For example, Ł (0x0141) is index 45 of the segment at 0x0114 and becomes L.
constexpr Segment Page1253[] = {
    { 0x00b4, "/" },
    { 0x00c0, "AAAAAA?CEEEEIIII?NOOOOO?OUUUUY\?\?aaaaaa?ceeeeiiii?nooooo?ouuuuy?yAaAaAaCcCcCcCcDdDdEe" },
    { 0x0114, "EeEeEeEeGgGgGgGgHhHhIiIiIiIiI\?\?\?JjKk?LlLlLl\?\?LlNnNnNn\?\?\?OoOoOo\?\?RrRrRrSsSsSsSsTtTtTt" },
    { 0x0168, "UuUuUuUuUuUuWwYyYZzZzZz?b" }, { 0x0191, "\x83" }, { 0x0197, "I\?\?l" }, { 0x019f, "OOo" },
    { 0x01ab, "t\?\?TUu" }, { 0x01cd, "AaIiOoUuUuUuUuUu?Aa" }, { 0x01e4, "GgGgKkOoOo\?\?j" }, { 0x030d, "\xb4" },
    { 0x037e, ";" }, { 0x203c, "!" }, { 0x2190, "<^>v-\xa6" }, { 0x21a8, "\xa6" }, { 0x221f, "L" }, { 0x2302, "\xa6" },
    { 0x2500, "-?\xa6" }, { 0x250c, "-\?\?\?\xac\?\?\?L\?\?\?-\?\?\?+" }, { 0x2524, "+" }, { 0x252c, "T" },
    { 0x2534, "+" },
    { 0x253c, "+" }, { 0x2550, "=\xa6\?\?-\?\?\xac\?\?L\?\?-\?\?\xa6\?\?\xa6\?\?T\?\?\xa6\?\?+" },
    { 0x2580, "-\?\?\?-\?\?\?-" },
    { 0x2591, "---" }, { 0x25a0, "\xa6" }, { 0x25ac, "-" }, { 0x25b2, "^" }, { 0x25ba, ">?\xa1" }, { 0x25c4, "<" },
    { 0x25cb, "0" }, { 0x25d8, "\x95" "0" }, { 0x263a, "OO0\?\?\?+?>" }, { 0x2660, "\xa6\?\?\xa6?\xa6\xa6\?\?\?dd" },
};
// The segment at 0x00fd ends with 0x012f and the next starts at 0x0134, so the Turkish İ (0x0130)
// and ı (0x0131) are not listed; they are the page's own and already have their bytes. Ğ and ğ lie
// inside the run instead, at indexes 33 and 34, and show their own \xd0 and \xf0 to keep the count
// right.
constexpr Segment Page1254[] = {
    { 0x00dd, "Y" }, { 0x00fd, "y?\xff" "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGg\xd0\xf0GgGgHhHhIiIiIiIi" },
    { 0x0134, "JjKk?LlLlLl\?\?LlNnNnNn\?\?\?OoOoOo\x8c\x9cRrRrRrSsSs" },
    { 0x0162, "TtTtTtUuUuUuUuUuUuWwYy\x9fZzZzZz?b" },
    { 0x0189, "D" }, { 0x0191, "\x83" }, { 0x0197, "I\?\?l" }, { 0x019f, "OOo" }, { 0x01ab, "t\?\?TUu" },
    { 0x01b6, "z" },
    { 0x01c0, "|\?\?!" }, { 0x01cd, "AaIiOoUuUuUuUuUu?Aa" }, { 0x01e4, "GgGgKkOoOo\?\?j" }, { 0x0261, "g" },
    { 0x02b9, "'\"\x91'" }, { 0x02c4, "^?\x88^'\xaf\xb4`?_" }, { 0x02d8, "^'\xb0\xb8\x98\xa8" },
    { 0x0300, "`\xb4^\x98\xaf\xaf\x88\xb7\xa8?\xa7?\x88?\xa8" }, { 0x0327, "\xb8" }, { 0x0331, "__" },
    { 0x03b2, "\xdf" }, { 0x03bc, "\xb5" }, { 0x04bb, "h" }, { 0x0589, ":" }, { 0x066a, "%" }, { 0x2000, "       " },
    { 0x2010, "--" }, { 0x2024, "\x95" }, { 0x2032, "'\xa8?`" }, { 0x203c, "!" }, { 0x2044, "/" },
    { 0x2070, "\xb0\?\?\?45678" }, { 0x2080, "\xb0" "0\xb2\xb3" "456789" }, { 0x20a4, "\xa3" }, { 0x2102, "C" },
    { 0x2107, "E\?\?gHHHh?IILl?N\?\?PPQRRR" }, { 0x2124, "Z\?\?\?Z?K\xc5" "BCeeEF?Mo" }, { 0x2190, "\x8b^\x9bv-|" },
    { 0x21a8, "|" }, { 0x2205, "\xd8" }, { 0x2212, "-\xb1?/\\*\xb0\x95" }, { 0x221f, "L\?\?\?|" }, { 0x2236, ":" },
    { 0x223c, "~" }, { 0x226a, "\xab\xbb" }, { 0x22c5, "\xb7" }, { 0x2302, "\xa6^" }, { 0x2329, "<>" },
    { 0x2500, "\xa6?-" }, { 0x250c, "-\?\?\?\xac\?\?\?L\?\?\?-\?\?\?+" }, { 0x2524, "+" }, { 0x252c, "T" },
    { 0x2534, "+" },
    { 0x253c, "+" }, { 0x2550, "=\xa6\?\?-\?\?\xac\?\?L\?\?-\?\?\xa6\?\?\xa6\?\?T\?\?\xa6\?\?+" },
    { 0x2580, "-\?\?\?-\?\?\?-" },
    { 0x2591, "---" }, { 0x25a0, "\xa6" }, { 0x25ac, "-" }, { 0x25b2, "^" }, { 0x25ba, ">?\xa1" }, { 0x25c4, "<" },
    { 0x25cb, "0" }, { 0x25d8, "\x95" "0" }, { 0x263a, "OO0\?\?\?+?>" }, { 0x2660, "\xa6\?\?\xa6?\xa6\xa6\?\?\?dd" },
    { 0x2758, "|\?\?\x91\x92\x93\x94" }, { 0x3000, " " }, { 0x3008, "<>\xab\xbb" }, { 0x301a, "[=?\"\"\x84" },
    { 0x30fb, "\xb7\x97" },
};
// Accented Latin letters have no entry here, so é is sent as "?" on this page, not as e. The \xa4
// is a real fit and not the page's own character: on 1255 that byte is the shekel sign, so ¤ reads
// back as ₪.
constexpr Segment Page1255[] = {
    { 0x00a4, "\xa4" }, { 0x0191, "F" },
};
// Arabic presentation forms fold to the byte of their base letter, hence the repeats: 0xfb56 to
// 0xfb59 are four shapes of one letter and all give \x81. From 0xfe70 to 0xfef4 the segments join
// without a gap, each starting where the one before ends: 0xfe87 plus 21 bytes is 0xfe9c. A cut
// may fall inside a letter, as with \xcb, whose fourth shape opens the segment at 0xfe9c. An extra
// byte would run into the next segment.
constexpr Segment Page1256[] = {
    { 0x00c0, "A?A" }, { 0x00c7, "CEEEE\?\?II" }, { 0x00d4, "O" }, { 0x00d9, "U?UU" }, { 0x0191, "F" },
    { 0x0660, "0123456789" }, { 0x06cc, "\xed" }, { 0xfb56, "\x81\x81\x81\x81" }, { 0xfb66, "\x8a\x8a\x8a\x8a" },
    { 0xfb7a, "\x8d\x8d\x8d\x8d" }, { 0xfb88, "\x8f\x8f\x8e\x8e\x9a\x9a\x98\x98\x98\x98\x90\x90\x90\x90" },
    { 0xfb9e, "\x9f\x9f" }, { 0xfba6, "\xc0\xc0\xc0\xc0\xaa\xaa\xaa\xaa\xff\xff" },
    { 0xfe70, "\xf0\xf0\xf1?\xf2?\xf3\xf3\xf5\xf5\xf6\xf6\xf8\xf8\xfa\xfa\xc1\xc2\xc2\xc3\xc3\xc4\xc4" },
    { 0xfe87, "\xc5\xc5\xc6\xc6\xc6\xc6\xc7\xc7\xc8\xc8\xc8\xc8\xc9\xc9\xca\xca\xca\xca\xcb\xcb\xcb" },
    { 0xfe9c, "\xcb\xcc\xcc\xcc\xcc\xcd\xcd\xcd\xcd\xce\xce\xce\xce\xcf\xcf\xd0\xd0\xd1\xd1\xd2\xd2" },
    { 0xfeb1, "\xd3\xd3\xd3\xd3\xd4\xd4\xd4\xd4\xd5\xd5\xd5\xd5\xd6\xd6\xd6\xd6\xd8\xd8\xd8\xd8\xd9" },
    { 0xfec6, "\xd9\xd9\xd9\xda\xda\xda\xda\xdb\xdb\xdb\xdb\xdd\xdd\xdd\xdd\xde\xde\xde\xde\xdf\xdf" },
    { 0xfedb, "\xdf\xdf\xe1\xe1\xe1\xe1\xe3\xe3\xe3\xe3\xe4\xe4\xe4\xe4\xe5\xe5\xe5\xe5\xe6\xe6\xec" },
    { 0xfef0, "\xec\xed\xed\xed\xed" },
};
// clang-format on

struct PageFits {
    // Compared with the number that the Page was built for, so it has to match a value that
    // ansiCodePageFor can return, or the entry is never used.
    int codePage;
    const Segment* segments;
    std::size_t count;
};

// An array takes effect only through its entry here. The count travels with the pointer because a
// plain pointer no longer knows the array's size. Pages 1257 and 1258 match no entry, so they get
// the fullwidth forms and nothing more.
constexpr PageFits Pages[] = {
    { 874, Page874, std::size(Page874) },
    { 1250, Page1250, std::size(Page1250) },
    { 1251, Page1251, std::size(Page1251) },
    { 1252, Page1252, std::size(Page1252) },
    { 1253, Page1253, std::size(Page1253) },
    { 1254, Page1254, std::size(Page1254) },
    { 1255, Page1255, std::size(Page1255) },
    { 1256, Page1256, std::size(Page1256) },
};

}
