"""Label tokens (the Fernet token format) and the key line, as the program reads them.

Tokens are made deterministically so that the same key and labels always give
the same resource: a fixed timestamp, and an IV derived from the key and the
label by HMAC. The key is only ever held in memory here.
"""

import base64
import hashlib
import hmac

from cryptography.fernet import Fernet, InvalidToken
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# Any fixed time will do: the program never looks at it.
TOKEN_TIMESTAMP = 1_234_567_890

KEY_SPAN = 87  # characters after the tag that carry the key


def _derive(key, purpose, data=b""):
    return hmac.new(key, purpose + b"\0" + data, hashlib.sha256).digest()


def encrypt_label(key, label):
    """The label token (ASCII bytes) of label (bytes) under the 32-byte key."""
    iv = _derive(key, b"label iv", label)[:16]
    padder = padding.PKCS7(128).padder()
    padded = padder.update(label) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key[16:]), modes.CBC(iv)).encryptor()
    body = (b"\x80" + TOKEN_TIMESTAMP.to_bytes(8, "big") + iv +
            encryptor.update(padded) + encryptor.finalize())
    token = base64.urlsafe_b64encode(body + hmac.new(key[:16], body, hashlib.sha256).digest())
    # A second implementation must agree.
    assert Fernet(base64.urlsafe_b64encode(key)).decrypt(token) == label
    return token


def decoy_token(key):
    """A token-shaped text that opens under no key the program can build."""
    return encrypt_label(_derive(key, b"decoy key"), b"only the last words come back")


def decrypt_label(key_text, token):
    """The label bytes of token under the key text; raises InvalidToken."""
    return Fernet(key_text).decrypt(token)


def find_setting(text, tag):
    """The rest of the last line of text that holds tag, or None; matches never overlap."""
    rest = None
    pos = 0
    while True:
        at = text.find(tag, pos)
        if at < 0:
            return rest
        end = text.find("\n", at + len(tag))
        end = len(text) if end < 0 else end
        rest = text[at + len(tag):end]
        pos = end


def build_key(rest):
    """The key text the program derives from the rest of the key line."""
    return rest[:KEY_SPAN][::-1][::2]


def spread_key(key_text, filler):
    """The 87 characters after the tag: the key reversed at the odd positions
    (counting from 1), the 43 filler characters at the even ones."""
    assert len(key_text) == 44 and len(filler) == 43
    chars = []
    for j, c in enumerate(reversed(key_text)):
        chars.append(c)
        if j < len(filler):
            chars.append(filler[j])
    spread = "".join(chars)
    assert build_key(spread) == key_text
    return spread


__all__ = ["InvalidToken", "encrypt_label", "decoy_token", "decrypt_label",
           "find_setting", "build_key", "spread_key", "KEY_SPAN"]
