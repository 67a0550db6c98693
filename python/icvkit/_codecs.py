"""The codecs: one per encoding of the names table, named "icvkit-" and the
encoding's name in lower case (its aliases too), with Python's codec
machinery on top of the extension's Decoder and Encoder."""

import codecs
import re
import threading

from . import _icvkit

_PREFIX = "icvkit-"


def codec_name(name):
    return _PREFIX + name.lower()


def _key(name):
    # The way codecs.lookup spells a name before it asks: lower case, every
    # run of characters other than letters, digits and '.' one '_'.
    return re.sub(r"[^a-z0-9.]+", "_", name.lower())


# Normalised codec name -> (encoding, codec name), from the names table.
_NAMES = {}
for _name, _family, _roles, _aliases, _mark in _icvkit.encodings():
    for _spelling in [_name, *_aliases]:
        _NAMES.setdefault(_key(_PREFIX + _spelling), (_name, codec_name(_name)))

_local = threading.local()


def _cached(kind, encoding, name):
    """A decoder or encoder of this thread for one-shot calls; a new one
    when it is busy (an error handler that converts again)."""
    cache = _local.__dict__.setdefault(kind, {})
    obj = cache.get(encoding)
    if obj is None or obj.busy:
        obj = (_icvkit.Decoder if kind == "dec" else _icvkit.Encoder)(encoding, name)
        cache.setdefault(encoding, obj)
    return obj


def _make(encoding, name):
    def decode(input, errors="strict"):
        s, consumed = _cached("dec", encoding, name).decode(input, errors, True, True)
        return s, consumed

    def encode(input, errors="strict"):
        return _cached("enc", encoding, name).encode(input, errors, True, True), len(input)

    class Codec(codecs.Codec):
        def encode(self, input, errors="strict"):
            return encode(input, errors)

        def decode(self, input, errors="strict"):
            return decode(input, errors)

    class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
        # The buffer holds a character cut by the end of a chunk; the
        # module's handle holds the rest of the state.
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._dec = _icvkit.Decoder(encoding, name)

        def _buffer_decode(self, input, errors, final):
            return self._dec.decode(input, errors, final, False)

        def reset(self):
            super().reset()
            self._dec.reset()

    class IncrementalEncoder(codecs.IncrementalEncoder):
        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._enc = _icvkit.Encoder(encoding, name)

        def encode(self, input, final=False):
            return self._enc.encode(input, self.errors, final, False)

        def reset(self):
            self._enc.reset()

        def getstate(self):
            return 0

        def setstate(self, state):
            self._enc.reset()

    class StreamWriter(codecs.StreamWriter):
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._enc = _icvkit.Encoder(encoding, name)

        def encode(self, input, errors="strict"):
            return self._enc.encode(input, errors, False, False), len(input)

        def reset(self):
            tail = self._enc.reset()
            if tail:
                self.stream.write(tail)

    class StreamReader(codecs.StreamReader):
        # codecs.StreamReader keeps what decode leaves unconsumed (a
        # character cut by a read's end) for the next read.
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._dec = _icvkit.Decoder(encoding, name)

        def decode(self, input, errors="strict"):
            return self._dec.decode(input, errors, False, False)

        def reset(self):
            super().reset()
            self._dec.reset()

    return codecs.CodecInfo(
        name=name,
        encode=encode,
        decode=decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader,
        streamwriter=StreamWriter,
    )


def _search(query):
    hit = _NAMES.get(_key(query))
    if hit is None:
        return None
    return _make(*hit)


codecs.register(_search)
