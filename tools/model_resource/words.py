"""Training words, generated test words, and their descriptor rows.

Descriptor rows come from the program's own encoder, the development
executable wordoracle_describe, so that training and prediction always agree
on every column.
"""

import random
import subprocess

import numpy as np

COLUMN_COUNT = 5600
ALIASES = ("event", "c1", "c2", "c3", "c4", "c5")
# ω has no column and marks nothing, like a letter of another script; the
# training and golden words leave it out so that no row turns on that rule.
OMEGA = "\u03c9"


def read_training_words(path):
    """[(alias, word)] from the training file: alias, tab, word on each line;
    lines starting with "#" are comments."""
    rows = []
    with open(path, encoding="utf-8", newline="\n") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if not line or line.startswith("#"):
                continue
            alias, sep, word = line.partition("\t")
            if not sep or alias not in ALIASES:
                raise SystemExit(f"{path}:{number}: expected an alias, a tab and a word")
            check_word(word, f"{path}:{number}")
            rows.append((alias, word))
    return rows


def check_word(word, where):
    if any(c in word for c in "\t\n\0") or OMEGA in word.lower()[:100]:
        raise SystemExit(f"{where}: the word holds a tab, line feed, NUL or omega")


def describe(describe_exe, words):
    """The 0/1 descriptor matrix (n x 5600, uint8) of words."""
    data = b"".join(w.encode("utf-8") + b"\0" for w in words)
    out = subprocess.run([describe_exe], input=data, stdout=subprocess.PIPE,
                         check=True).stdout.decode("ascii")
    lines = out.split("\n")
    if lines[-1] != "" or len(lines) - 1 != len(words):
        raise SystemExit("wordoracle_describe gave the wrong number of rows")
    matrix = np.zeros((len(words), COLUMN_COUNT), dtype=np.uint8)
    for i, line in enumerate(lines[:-1]):
        if line:
            matrix[i, [int(c) for c in line.split(" ")]] = 1
    return matrix


# Letters and marks the generated words draw on.
_LATIN = "abcdefghijklmnopqrstuvwxyz"
_GREEK = "αβγδεζηθικλμνξοπρςστυφχψ"
_GREEK_CAPITALS = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨ"
_GREEK_ACCENTED = "άέήίόύϊϋΐἀἐἠἰὀὐἄἔἤἴὄὔᾶῆῖῦἁἑἡ"
_DIGITS = "0123456789"
_PUNCTUATION = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
_OTHER_LETTERS = ("éèêëàâäçñøåæœßðþłžšćğıİ"        # Latin beyond a-z
                  "абвгдежзийклмнопрстуфхцчшщыэюяЖЩЯ"  # Cyrillic
                  "אבגדהוזחטיכלמנסעפצקרשת"          # Hebrew
                  "ابتثجحخدذرزسشصضطظعغفقكلمنهوي"    # Arabic
                  "अआइकखगचजटडतदनपबमयरलवसह"        # Devanagari
                  "日本語中文字水火木金土月山川")         # CJK
_ODD = ("\u0301\u0307\u0308"      # combining marks
        "\u00a0\u2009\u3000 "       # whitespace
        "\u200b\u200d\u00ad"       # format characters
        "€£¥©®°±×÷…–—‘’“”•"         # symbols and punctuation
        "😀🦜🌼🔁")                   # beyond the BMP
_SYLLABLES = ("ka", "ro", "ech", "o", "nar", "cis", "sus", "ver", "haal", "ij",
              "del", "spie", "gel", "st", "em", "wo", "ord", "ge", "lui", "d",
              "ee", "oo", "aa", "th", "ing", "ly", "mir", "ror", "vo", "ice")


def generated_words(count, seed=1281):
    """count reproducible test words of many shapes, none with a tab, line
    feed, NUL or omega."""
    rng = random.Random(seed)

    def pick(chars, lo, hi):
        return "".join(rng.choice(chars) for _ in range(rng.randint(lo, hi)))

    def mixed_case(word):
        return "".join(c.upper() if rng.random() < 0.3 else c for c in word)

    shapes = [
        lambda: mixed_case(pick(_LATIN, 1, 12)),
        lambda: mixed_case("".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(1, 5)))),
        lambda: pick(_GREEK + _GREEK_CAPITALS + _GREEK_ACCENTED, 1, 12),
        lambda: pick(_LATIN + _DIGITS, 1, 10),
        lambda: pick(_DIGITS + _PUNCTUATION, 1, 8),
        lambda: mixed_case(pick(_LATIN, 2, 8)) + pick(_PUNCTUATION, 1, 3),
        lambda: pick(_OTHER_LETTERS, 1, 10),
        lambda: pick(_LATIN + _GREEK + _OTHER_LETTERS + _ODD + _DIGITS, 1, 14),
        lambda: mixed_case(pick(_LATIN + _GREEK, 40, 150)),
        lambda: pick(_LATIN + _ODD + _PUNCTUATION + _GREEK_CAPITALS, 90, 130),
    ]
    words = ["", " ", "ik", "IK", "ıK"]
    seen = set(words)
    while len(words) < count:
        word = rng.choice(shapes)()
        if OMEGA in word.lower()[:100] or word in seen:
            continue
        seen.add(word)
        words.append(word)
    return words
