#!/usr/bin/env python3
"""Independent SipHash-1-3 (zero key) reference used to produce the server-key vectors."""
import struct
import sys

M = 0xFFFFFFFFFFFFFFFF


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & M


def siphash(msg: bytes, c_rounds=1, d_rounds=3, k0=0, k1=0) -> int:
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    b = (len(msg) & 0xFF) << 56
    end = len(msg) - len(msg) % 8
    for i in range(0, end, 8):
        m = struct.unpack_from("<Q", msg, i)[0]
        v3 ^= m
        for _ in range(c_rounds):
            rnd()
        v0 ^= m
    tail = msg[end:]
    for i, byte in enumerate(tail):
        b |= byte << (8 * i)
    v3 ^= b
    for _ in range(c_rounds):
        rnd()
    v0 ^= b
    v2 ^= 0xFF
    for _ in range(d_rounds):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


def server_key(name):
    data = b"\x00\x00\x00\x00" if name is None else b"\x01\x00\x00\x00" + name.encode() + b"\xff"
    return struct.unpack("<q", struct.pack("<Q", siphash(data)))[0]


if __name__ == "__main__":
    # Sanity: SipHash-2-4 of the reference paper's 15-byte message with key 00..0f.
    k = bytes(range(16))
    k0, k1 = struct.unpack("<QQ", k)
    assert siphash(bytes(range(15)), 2, 4, k0, k1) == 0xA129CA6149BE45E5
    for name in [None, "", "Tokyo 01", "香港 HK-2", "a" * 64] + sys.argv[1:]:
        print(repr(name), server_key(name))
