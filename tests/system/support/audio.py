"""Audio for the tests, with code of our own: sines, WAV files, G.711 mu-law and tone detection. Digits are
heard by spandsp (media_tools.dtmf_detect)."""

import math
import struct
import wave

RATE = 8000


def sine(frequency, seconds, amplitude=8000):
    return [int(amplitude * math.sin(2 * math.pi * frequency * n / RATE)) for n in range(int(seconds * RATE))]


def write_wav(path, samples):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))


def read_wav(path):
    with wave.open(str(path), "rb") as file:
        data = file.readframes(file.getnframes())
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def ulaw_decode(byte):
    """G.711 mu-law, as ITU-T G.711 defines it."""
    byte = ~byte & 0xFF
    magnitude = ((byte & 0x0F) << 3 | 0x84) << ((byte >> 4) & 0x07)
    return 0x84 - magnitude if byte & 0x80 else magnitude - 0x84


def ulaw_encode(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), 32635) + 0x84
    exponent = max(0, magnitude.bit_length() - 8)
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | exponent << 4 | mantissa) & 0xFF


def power(samples, frequency):
    """The power of one frequency in the samples (Goertzel), per sample."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    previous = before = 0.0
    for sample in samples:
        previous, before = sample + coefficient * previous - before, previous
    return (previous * previous + before * before - coefficient * previous * before) / max(1, len(samples)) ** 2


def has_tone(samples, frequency, others=(), ratio=20):
    """Whether the frequency stands out against the others and is well above nothing."""
    here = power(samples, frequency)
    return here > 1000 and all(here > ratio * power(samples, other) for other in others)
