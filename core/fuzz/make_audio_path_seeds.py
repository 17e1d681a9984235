# Writes the seeds of core_fuzz_audio_path: RTP audio blocks as a host sends them.
# Usage: /usr/bin/python3 core/fuzz/make_audio_path_seeds.py core/fuzz/seeds/audio_path
import struct, sys, os
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding

out = sys.argv[1]
KEY = bytes(0x30 + 3 * i for i in range(16))
IV = bytes([0xFF] + [0x10 + i for i in range(1, 16)])
KEYID = struct.unpack('>I', IV[:4])[0]
ROWS = [[0x77, 0x40, 0x38, 0x0E], [0xC7, 0xA7, 0x0D, 0x6C]]

def gmul(a, b):
    p = 0
    while b:
        if b & 1: p ^= a
        c = a & 0x80
        a = (a << 1) & 0xFF
        if c: a ^= 0x1D
        b >>= 1
    return p

def seal(seq, plain):
    iv = struct.pack('>I', (KEYID + seq) & 0xFFFFFFFF) + bytes(12)
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    e = Cipher(algorithms.AES(KEY), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()

def block(base, ts, encrypt=False, dur=5, size=24):
    pkts, payloads = [], []
    for i in range(4):
        seq = (base + i) & 0xFFFF
        opus = bytes([0xEC, seq >> 8, seq & 0xFF]) + bytes((seq * 7 + k * 31) & 0xFF for k in range(3, size))
        pl = seal(seq, opus) if encrypt else opus
        payloads.append(pl)
        pkts.append(struct.pack('>BBHII', 0x80, 97, seq, (ts + i * dur) & 0xFFFFFFFF, 0x5A5A0102) + pl)
    for k in range(2):
        shard = bytearray(len(payloads[0]))
        for j in range(4):
            for x in range(len(shard)):
                shard[x] ^= gmul(ROWS[k][j], payloads[j][x])
        pkts.append(struct.pack('>BBHII', 0x80, 127, (base + k) & 0xFFFF, ts, 0x5A5A0102) +
                    struct.pack('>BBHII', k, 97, base & 0xFFFF, ts, 0x5A5A0102) + bytes(shard))
    return pkts

def write(name, config, datagrams):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([config]))
        for d in datagrams:
            f.write(struct.pack('<H', len(d)) + d)

def stream(first, blocks, drop, encrypt=False, dur=5, order=None):
    res = []
    for b in range(blocks):
        pk = block(first + 4 * b, 1000 + 4 * b * dur, encrypt, dur)
        idx = list(range(6)) if order is None else order(b)
        res += [pk[i] for i in idx if i not in drop(b)]
    return res

write('fec_one_lost', 0x00, stream(200, 6, lambda b: {b % 4}))
write('fec_encrypted', 0x08, stream(200, 6, lambda b: {(b + 1) % 4, 4}, encrypt=True))
write('no_fec_gaps', 0x01, stream(400, 5, lambda b: {1}))
write('reordered_direct', 0x10, stream(65524, 6, lambda b: set(), order=lambda b: [3, 1, 0, 5, 2, 4]))
write('unrecoverable_lagging', 0x24, stream(8, 12, lambda b: {0, 1, 4} if b == 3 else set(), dur=10))
bad = stream(100, 3, lambda b: set())
bad[8] = bad[8][:14] + struct.pack('>H', 0x0102) + bad[8][16:]
write('bad_fec_base', 0x02, bad)
