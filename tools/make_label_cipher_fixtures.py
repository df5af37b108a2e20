#!/usr/bin/python3
"""Writes the label cipher's test tokens as a C++ fixture on standard output.

Usage: /usr/bin/python3 tools/make_label_cipher_fixtures.py VECTOR_DIR \
           > tests/label_cipher_fixtures.h

VECTOR_DIR holds the published Fernet test vectors (generate.json, verify.json,
invalid.json); they are copied into the fixture so that the tests read no file.

Every other token is made here with a throwaway test key (not the label key)
by Debian's python3-cryptography Fernet, and every expected outcome is what
that Fernet's decrypt() (no time limit) says about the token, so the C++ side
is checked against an independent implementation. The output is reproducible
byte for byte: IVs and timestamps are fixed, never random or read from a clock.
"""

import base64
import hashlib
import hmac
import json
import os
import sys

from cryptography.fernet import Fernet
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TEST_KEY_BYTES = hashlib.sha256(b"wordoracle throwaway test key").digest()
TEST_KEY = base64.urlsafe_b64encode(TEST_KEY_BYTES).decode()
SIGNING_KEY, ENCRYPTION_KEY = TEST_KEY_BYTES[:16], TEST_KEY_BYTES[16:]

# 1970, 1985, 2023, just past 32 bits, and the far future up to the last second
# an unsigned 64-bit timestamp can hold: none of them limits decryption.
TIMESTAMPS = [0, 499162800, 1700000000, 2**32, 2**63, 2**64 - 1]

# Non-ASCII pieces of 2, 3 and 4 bytes for labels that are not plain ASCII.
PIECES = ["\u00e9", "\u20ac", "\U0001F600", "\u03a9", "\u00df", "\u4e2d"]


def iv_for(index):
    return hashlib.sha256(b"iv %d" % index).digest()[:16]


def fernet_token(plain, index):
    fernet = Fernet(TEST_KEY)
    return fernet._encrypt_from_parts(  # fixed IV and time: reproducible
        plain, TIMESTAMPS[index % len(TIMESTAMPS)], iv_for(index)).decode()


def signed(body):
    """A token of body followed by its HMAC under the test signing key."""
    mac = hmac.new(SIGNING_KEY, body, hashlib.sha256).digest()
    return base64.urlsafe_b64encode(body + mac).decode()


def encrypted_unpadded(blocks, index):
    """Token bytes before the HMAC, with blocks encrypted as they stand."""
    iv = iv_for(index)
    encryptor = Cipher(algorithms.AES(ENCRYPTION_KEY), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(blocks) + encryptor.finalize()
    return b"\x80" + (1985).to_bytes(8, "big") + iv + ciphertext


def ascii_label(length):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .-ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return "".join(alphabet[(length + i) % len(alphabet)] for i in range(length))


def non_ascii_label(length):
    """A valid UTF-8 text of exactly length bytes with non-ASCII characters."""
    text, i = "", length
    while len(text.encode()) < length:
        room = length - len(text.encode())
        fitting = [p for p in PIECES if len(p.encode()) <= room]
        text += fitting[i % len(fitting)] if fitting else "x"
        i += 1
    return text


def outcome(key, token):
    """What the reference Fernet makes of token: (kind, label bytes)."""
    try:
        plain = Fernet(key).decrypt(token.encode("utf-8", "surrogateescape"))
    except Exception:  # InvalidToken, or any other refusal
        return "kRefused", b""
    try:
        plain.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return "kNotUtf8", b""
    return "kDecrypts", plain


def c_string(data):
    """A C++ string literal for bytes; octal escapes never swallow a digit."""
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b not in (ord('"'), ord("\\"), ord("?")):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_label_cipher_fixtures.py VECTOR_DIR")
    vector_dir = sys.argv[1]

    cases = []  # (what, key, token)
    index = 0
    for length in range(0, 48):
        cases.append(("%d-byte ASCII label" % length, TEST_KEY,
                      fernet_token(ascii_label(length).encode(), index)))
        index += 1
        if length >= 2:
            cases.append(("%d-byte non-ASCII label" % length, TEST_KEY,
                          fernet_token(non_ascii_label(length).encode(), index)))
            index += 1
    cases.append(("label with a zero byte", TEST_KEY,
                  fernet_token(b"a\x00b", index)))
    index += 1
    for what, plain in [("lone 0xFF", b"\xff"),
                        ("truncated sequence", b"ab\xc3"),
                        ("surrogate", b"\xed\xa0\x80"),
                        ("overlong slash", b"\xc0\xaf"),
                        ("above U+10FFFF", b"abc\xf4\x90\x80\x80")]:
        cases.append(("label not UTF-8: " + what, TEST_KEY,
                      fernet_token(plain, index)))
        index += 1
    # Labels for the classification run's tests: the event word, which selects
    # the joined line, and one that holds what the word list rendering would
    # escape, though labels are written as they are.
    for what, plain in [("event word label", b"BRIXOLANTEMA"),
                        ("label with quotes, a tab and a backslash",
                         b"it's \"q\"\t\\")]:
        cases.append((what, TEST_KEY, fernet_token(plain, index)))
        index += 1

    # Tokens whose HMAC is right but whose layout or padding is not.
    header = b"\x80" + (1985).to_bytes(8, "big")
    cases += [
        ("HMAC over the version byte alone", TEST_KEY, signed(b"\x80")),
        ("HMAC right, no IV", TEST_KEY, signed(header)),
        ("HMAC right, half an IV", TEST_KEY, signed(header + iv_for(0)[:8])),
        ("HMAC right, no ciphertext", TEST_KEY, signed(header + iv_for(0))),
        ("HMAC right, 8 bytes of ciphertext", TEST_KEY,
         signed(header + iv_for(0) + bytes(8))),
        ("HMAC right, 24 bytes of ciphertext", TEST_KEY,
         signed(encrypted_unpadded(b"\x08" * 16, 1) + bytes(8))),
        ("HMAC right, padding byte 0", TEST_KEY,
         signed(encrypted_unpadded(b"abcdefghijklmno\x00", 2))),
        ("HMAC right, padding byte 17", TEST_KEY,
         signed(encrypted_unpadded(b"abcdefghijklmno\x11", 3))),
        ("HMAC right, padding bytes differ", TEST_KEY,
         signed(encrypted_unpadded(b"abcdefghijklm\x03\x02\x03", 4))),
        ("HMAC right, version byte 0x81", TEST_KEY,
         signed(b"\x81" + encrypted_unpadded(b"\x10" * 16, 6)[1:])),
        ("version and timestamp only", TEST_KEY,
         base64.urlsafe_b64encode(header).decode()),
        ("version byte only", TEST_KEY, base64.urlsafe_b64encode(b"\x80").decode()),
        ("empty token", TEST_KEY, ""),
        ("base64 group left open", TEST_KEY, fernet_token(b"abc", 7)[:-2]),
        ("signed with the encryption key", TEST_KEY, base64.urlsafe_b64encode(
            encrypted_unpadded(b"\x10" * 16, 8) + hmac.new(
                ENCRYPTION_KEY, encrypted_unpadded(b"\x10" * 16, 8),
                hashlib.sha256).digest()).decode()),
    ]
    stray = fernet_token(b"strays", 9)
    cases.append(("stray characters discarded", TEST_KEY,
                  stray[:10] + "\n \t*" + stray[10:50] + "\udcc3\udca9"
                  + stray[50:]))

    for name in ["generate.json", "verify.json", "invalid.json"]:
        with open(os.path.join(vector_dir, name), encoding="utf-8") as f:
            for vector in json.load(f):
                what = "published %s: %s" % (
                    name[:-5], vector.get("desc", "token decrypts"))
                cases.append((what, vector["secret"], vector["token"]))

    out = sys.stdout
    out.write(
        "// Generated by tools/make_label_cipher_fixtures.py; regenerate with\n"
        "//   /usr/bin/python3 tools/make_label_cipher_fixtures.py VECTOR_DIR"
        " > tests/label_cipher_fixtures.h\n"
        "// where VECTOR_DIR holds the published Fernet test vectors.\n"
        "//\n"
        "// Label tokens, each with what the reference Fernet's decrypt() (no time\n"
        "// limit) makes of it: Python's cryptography package made the tokens and\n"
        "// judged them. kTestKey is a throwaway key for these tests, not the label\n"
        "// key; the published vectors carry their own.\n"
        "#ifndef WORDORACLE_TESTS_LABEL_CIPHER_FIXTURES_H_\n"
        "#define WORDORACLE_TESTS_LABEL_CIPHER_FIXTURES_H_\n\n"
        "#include <string_view>\n\n"
        "namespace wordoracle::fixtures {\n\n"
        "enum class Outcome { kDecrypts, kNotUtf8, kRefused };\n\n"
        "struct TokenCase {\n"
        "  const char* what;\n"
        "  std::string_view key;\n"
        "  std::string_view token;\n"
        "  Outcome outcome;\n"
        "  std::string_view label;  // when the outcome is kDecrypts\n"
        "};\n\n")
    out.write("inline constexpr std::string_view kTestKey =\n    %s;\n\n"
              % c_string(TEST_KEY.encode()))
    out.write("inline constexpr TokenCase kTokenCases[] = {\n")
    for what, key, token in cases:
        kind, label = outcome(key, token)
        out.write("    {%s,\n     %s,\n     %s,\n     Outcome::%s,\n"
                  "     std::string_view(%s, %d)},\n" % (
                      c_string(what.encode()), c_string(key.encode()),
                      c_string(token.encode("utf-8", "surrogateescape")), kind,
                      c_string(label), len(label)))
    out.write("};\n\n}  // namespace wordoracle::fixtures\n\n"
              "#endif  // WORDORACLE_TESTS_LABEL_CIPHER_FIXTURES_H_\n")


if __name__ == "__main__":
    main()
