"""The trailer: camouflage text after the forest that hides the key line.

Every line shows bytes in caret notation, the way a terminal pager shows a
binary dump: a control byte as a caret and a character ("^@" for a zero byte,
"^?" for 0x7F), a byte from 0x80 up as two capital hexadecimal digits between
angle brackets ("<E0>"), printable ASCII as itself. The dumped bytes look like
node records and class weights; a few raw non-ASCII characters are mixed in.
The first line starts with a decoy token; the key line sits in the middle.
"""

import random
import struct

LINE_COUNT = 2561
KEY_LINE = 1281           # 1-based
LINE_BYTES = (431, 435)   # length of every other line, in bytes
KEY_PREFIX_CHARS = 435    # caret text before the tag on the key line
KEY_REST_CHARS = 521      # printable ASCII after the tag on the key line
SEED = 0x5EED_EC40

RAW_CHARACTERS = "éßψµÐÿ§ŉçøÆ¿ñ"


def caret(byte):
    if byte < 0x20:
        return "^" + chr(byte + 0x40)
    if byte == 0x7F:
        return "^?"
    if byte < 0x7F:
        return chr(byte)
    return "<%02X>" % byte


class _Dump:
    """An endless caret-notation dump of plausible forest bytes."""

    def __init__(self, rng):
        self.rng = rng
        self.pending = []

    def _record(self):
        rng = self.rng
        if rng.random() < 0.35:  # a leaf
            fields = struct.pack("<qqqd", -1, -1, -2, -2.0)
        else:
            left = rng.randrange(1, 160)
            fields = struct.pack("<qqqd", left, left + rng.randrange(1, 60),
                                 rng.randrange(0, 43 * 56), 0.5)
        n = rng.randrange(1, 296)
        fields += struct.pack("<dqdB7x", rng.choice([0.0, rng.random() * 0.8]),
                              n, float(n + rng.randrange(0, 40)), 0)
        if rng.random() < 0.3:  # class weights
            weights = [0.0] * 6
            weights[rng.randrange(6)] = float(rng.randrange(1, 40))
            fields += struct.pack("<6d", *weights)
        return fields

    def token(self):
        if not self.pending:
            self.pending = [caret(b) for b in self._record()]
            self.pending.reverse()
            if self.rng.random() < 0.02:
                self.pending.insert(self.rng.randrange(len(self.pending)),
                                    self.rng.choice(RAW_CHARACTERS))
        return self.pending.pop()

    def ascii_token(self):
        while True:
            t = self.token()
            if t.isascii():
                return t

    def fill(self, start, target, ascii_only=False):
        """start extended by dump text to exactly target bytes of UTF-8."""
        parts = [start]
        size = len(start.encode())
        while size < target:
            t = self.ascii_token() if ascii_only else self.token()
            if size + len(t.encode()) > target:
                t = chr(self.rng.randrange(0x21, 0x7F))
            parts.append(t)
            size += len(t.encode())
        return "".join(parts)


def make_trailer(tag, key_text, decoy, size_mod_3):
    """The trailer text: LINE_COUNT lines, the key line carrying key_text spread
    out after tag, and no other line holding the tag. Its UTF-8 size leaves the
    remainder size_mod_3 when divided by 3 (the last line's length sees to it),
    so that the resource's base64 can end in a single "=" sign."""
    rng = random.Random(SEED)
    dump = _Dump(rng)
    lines = []
    size = 0
    for number in range(1, LINE_COUNT + 1):
        while True:
            length = rng.randint(*LINE_BYTES)
            if number == LINE_COUNT:
                length = next(n for n in range(LINE_BYTES[0], LINE_BYTES[0] + 3)
                              if (size + n) % 3 == size_mod_3)
            if number == KEY_LINE:
                line = _key_line(dump, tag, key_text)
                ok = line.count(tag) == 1
            else:
                start = decoy if number == 1 else ""
                line = dump.fill(start, length)
                ok = tag not in line
            if ok:
                break
        lines.append(line)
        size += len(line.encode()) + (number < LINE_COUNT)
    text = "\n".join(lines)
    assert len(text.encode()) == size and size % 3 == size_mod_3
    return text


def _key_line(dump, tag, key_text):
    from .label_tokens import spread_key, KEY_SPAN
    prefix = dump.fill("", KEY_PREFIX_CHARS, ascii_only=True)
    filler = dump.fill("", KEY_SPAN - len(key_text), ascii_only=True)
    spread = spread_key(key_text, filler)
    rest = dump.fill(spread, KEY_REST_CHARS, ascii_only=True)
    line = prefix + tag + rest
    assert line.isascii() and line.isprintable()
    return line
