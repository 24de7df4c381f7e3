"""ECDSA P-256 verification with SHA-256, in plain Python, for the proofs the installer signs.

The double stays on the standard library; verification is a few milliseconds per proof, which is
plenty for the tests. Keys come as the 91-byte SubjectPublicKeyInfo the installer sends (Base64),
signatures as 64 bytes r || s (Base64).
"""

import base64
import binascii
import hashlib

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)

# The DER header of a P-256 SubjectPublicKeyInfo, up to the uncompressed point.
SPKI_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def _add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    x1, y1 = p1
    x2, y2 = p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return None
        slope = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return (x3, (slope * (x1 - x3) - y1) % P)


def _multiply(k, point):
    result = None
    while k:
        if k & 1:
            result = _add(result, point)
        point = _add(point, point)
        k >>= 1
    return result


def _b64(text):
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError, TypeError):
        return None


def public_key_from_spki_base64(text):
    """The point (x, y) of a Base64 SubjectPublicKeyInfo, or None when it is not a P-256 key."""
    der = _b64(text) if isinstance(text, str) else None
    if der is None or len(der) != 91 or not der.startswith(SPKI_HEADER) or der[26] != 4:
        return None
    x = int.from_bytes(der[27:59], "big")
    y = int.from_bytes(der[59:91], "big")
    if x >= P or y >= P or (y * y - (x * x * x + A * x + B)) % P != 0:
        return None
    return (x, y)


def verify(public_key, message, signature_base64):
    """True when the Base64 r || s signs SHA-256 of the message (bytes or text) under the key."""
    if public_key is None or not isinstance(signature_base64, str):
        return False
    raw = _b64(signature_base64)
    if raw is None or len(raw) != 64:
        return False
    r = int.from_bytes(raw[:32], "big")
    s = int.from_bytes(raw[32:], "big")
    if not (0 < r < N and 0 < s < N):
        return False
    if isinstance(message, str):
        message = message.encode("utf-8")
    z = int.from_bytes(hashlib.sha256(message).digest(), "big")
    w = pow(s, -1, N)
    point = _add(_multiply(z * w % N, G), _multiply(r * w % N, public_key))
    return point is not None and point[0] % N == r
