"""Korean character-set conversion through icvkit's converter modules.

Importing the package registers a codec for every encoding of icvkit's
names table ("icvkit-cp949", "icvkit-euc-kr", ...), usable wherever Python
takes an encoding name. Besides the codecs:

    convert(data, from_, to, *, illegal="strict", nonid="replace", unhex=False, end=True)
        -> (bytes, Counts)
    Converter(from_, to, ...)   a stream: convert(chunk), finish(), reset()
    convert_lines(data, sources, to, ...), LineSources(sources, to, ...)
        the source chosen line by line
    detect(data, whole=True) -> Detection
    list_encodings() -> [Encoding]
    repair(text) -> (text, RepairResult)   mojibake undone line by line

The modules, the host library and the transliteration plug-in travel inside
the package and are found beside this file.
"""

import errno as _errno
import os as _os
import threading as _threading
from dataclasses import dataclass as _dataclass, field as _field
from typing import Optional as _Optional, Tuple as _Tuple

from . import _icvkit

# The package's own modules are searched last, after ICVKIT_MODULE_PATH (a
# user's override), in place of an installed tree's.
_icvkit.set_module_dir(_os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "modules"))

__all__ = [
    "convert",
    "Converter",
    "ConversionError",
    "Counts",
    "detect",
    "Detection",
    "Encoding",
    "list_encodings",
    "LineSources",
    "LineSourcesResult",
    "convert_lines",
    "module_search_path",
    "repair",
    "repair_chains",
    "RepairResult",
]


@_dataclass(frozen=True)
class Counts:
    """What the module's policies did over a conversion (its counts record,
    added up over the calls; offsets from the start of the input)."""

    illegal_discarded: int = 0
    illegal_replaced: int = 0
    illegal_hex: int = 0
    nonid_discarded: int = 0
    nonid_hex: int = 0
    nonid_translit: int = 0
    nonid_replaced: int = 0
    user_defined: int = 0
    first_nonid_offset: int = 0
    first_nonid_ucs4: int = 0xFFFFFFFF
    first_illegal_offset: int = 0

    @property
    def illegal(self):
        return self.illegal_discarded + self.illegal_replaced + self.illegal_hex

    @property
    def nonid(self):
        return self.nonid_discarded + self.nonid_hex + self.nonid_translit + self.nonid_replaced

    def __add__(self, later):
        """These counts followed by `later`'s (offsets of both already from
        the start of the same input)."""
        if not isinstance(later, Counts):
            return NotImplemented
        first_nonid = (self.first_nonid_offset, self.first_nonid_ucs4)
        if self.nonid == 0 and later.nonid:
            first_nonid = (later.first_nonid_offset, later.first_nonid_ucs4)
        first_illegal = self.first_illegal_offset
        if self.illegal == 0 and later.illegal:
            first_illegal = later.first_illegal_offset
        return Counts(
            self.illegal_discarded + later.illegal_discarded,
            self.illegal_replaced + later.illegal_replaced,
            self.illegal_hex + later.illegal_hex,
            self.nonid_discarded + later.nonid_discarded,
            self.nonid_hex + later.nonid_hex,
            self.nonid_translit + later.nonid_translit,
            self.nonid_replaced + later.nonid_replaced,
            self.user_defined + later.user_defined,
            first_nonid[0],
            first_nonid[1],
            first_illegal,
        )

    def _moved(self, base):
        """The same counts for an input that began `base` bytes further on."""
        if base == 0:
            return self
        return Counts(
            self.illegal_discarded, self.illegal_replaced, self.illegal_hex,
            self.nonid_discarded, self.nonid_hex, self.nonid_translit, self.nonid_replaced,
            self.user_defined,
            self.first_nonid_offset + base if self.nonid else self.first_nonid_offset,
            self.first_nonid_ucs4,
            self.first_illegal_offset + base if self.illegal else self.first_illegal_offset,
        )


_STOP_KINDS = {
    _icvkit.STOP_ILLEGAL: "illegal",
    _icvkit.STOP_INCOMPLETE: "incomplete",
    _icvkit.STOP_NONID: "nonid",
}


class ConversionError(ValueError):
    """The module stopped: `kind` is "illegal" (an illegal sequence),
    "incomplete" (a character cut by the end of the input) or "nonid" (a
    character the target cannot hold, with nonid="strict"); `offset` and
    `length` are its bytes in the input, `output` what was converted before
    it, `counts` what the policies did before it."""

    def __init__(self, kind, offset, length, output=b"", counts=None):
        super().__init__(kind, offset, length)
        self.kind = kind
        self.offset = offset
        self.length = length
        self.output = output
        self.counts = counts if counts is not None else Counts()

    def __str__(self):
        what = {
            "illegal": "illegal input sequence",
            "incomplete": "incomplete character at end of input",
            "nonid": "character without a form in the target",
        }[self.kind]
        return f"cannot convert: {what} at position {self.offset} ({self.length} bytes)"

    def __reduce__(self):
        return (ConversionError, (self.kind, self.offset, self.length, self.output, self.counts))


_ILLEGAL = {
    "strict": 0,
    "discard": _icvkit.ILLEGAL_DISCARD,
    "replace": _icvkit.ILLEGAL_REPLACE,
    "hex": _icvkit.ILLEGAL_HEX,
}
_NONID = {
    "strict": None,  # stop before it (ConversionError of kind "nonid")
    "replace": 0,  # the module's default: the target's replacement character
    "discard": _icvkit.NONID_DISCARD,
    "hex": _icvkit.NONID_HEX,
    "translit": _icvkit.NONID_TRANSLIT,
}


def _flags(illegal, nonid, unhex):
    try:
        flags = _ILLEGAL[illegal]
    except KeyError:
        raise ValueError(f"illegal must be one of {', '.join(_ILLEGAL)}: {illegal!r}") from None
    try:
        n = _NONID[nonid]
    except KeyError:
        raise ValueError(f"nonid must be one of {', '.join(_NONID)}: {nonid!r}") from None
    if unhex:
        flags |= _icvkit.ILLEGAL_UNHEX | _icvkit.NONID_UNHEX
    return flags | (n or 0), n is None


class Converter:
    """A stream from one encoding to another with the module's policies.

    illegal: "strict" (ConversionError), "discard", "replace" (the target's
    replacement character) or "hex" (IL--XX per byte). nonid, for a
    character the target cannot hold: "replace" (the module's default),
    "strict", "discard", "hex" (NI--XX per byte) or "translit". unhex: read
    IL--XX and NI--XX in the input back into their bytes.

    convert(chunk) converts what it can and keeps a character cut by the
    chunk's end for the next; finish() converts what is kept as the end of
    the input and writes what the target holds back; reset() starts a new
    input. `counts` adds up what the policies did since the last reset.
    """

    def __init__(self, from_, to, *, illegal="strict", nonid="replace", unhex=False, _conv=None):
        flags, nonid_stop = _flags(illegal, nonid, unhex)
        self.from_ = from_
        self.to = to
        self._conv = _conv or _icvkit.Conv(from_, to, flags, nonid_stop)
        self._pending = b""
        self._offset = 0  # input bytes consumed since the reset
        self.counts = Counts()

    def __reduce__(self):
        raise TypeError("an icvkit.Converter holds an open module and is not picklable: "
                        "make one in each task")

    def _run(self, data, end):
        out, consumed, kind, length, counts = self._conv.run(data, end)
        self.counts = self.counts + Counts(*counts)._moved(self._offset)
        if kind == _icvkit.STOP_INCOMPLETE and not end:
            kind = _icvkit.STOP_NONE
        if kind != _icvkit.STOP_NONE:
            at = self._offset + consumed
            self._offset += consumed
            self._pending = b""
            raise ConversionError(_STOP_KINDS[kind], at, length, out, self.counts)
        self._offset += consumed
        self._pending = bytes(data[consumed:]) if consumed < len(data) else b""
        return out

    def convert(self, chunk):
        data = self._pending + bytes(chunk) if self._pending else chunk
        return self._run(data, False)

    def finish(self):
        out = self._run(self._pending, True) if self._pending else b""
        tail, counts = self._conv.flush()
        self.counts = self.counts + Counts(*counts)._moved(self._offset)
        self._offset = 0
        return out + tail

    def reset(self):
        self._conv.reset()
        self._pending = b""
        self._offset = 0
        self.counts = Counts()


_local = _threading.local()


def _cached_conv(from_, to, illegal, nonid, unhex):
    """A converter of this thread for convert(), kept open between calls
    (opening one searches the module directories); a new one while it is
    busy (a call from a handler or another thread's use cannot happen on
    it)."""
    flags, nonid_stop = _flags(illegal, nonid, unhex)
    cache = _local.__dict__.setdefault("convs", {})
    key = (from_, to, flags, nonid_stop)
    conv = cache.get(key)
    if conv is None or conv.busy:
        conv = _icvkit.Conv(from_, to, flags, nonid_stop)
        if len(cache) >= 64:
            cache.clear()
        cache.setdefault(key, conv)
    else:
        conv.reset()
    return conv


def convert(data, from_, to, *, illegal="strict", nonid="replace", unhex=False, end=True):
    """Converts `data` from `from_` to `to` in one module call and returns
    (output, Counts). end=False leaves a character cut at the end of data
    unconverted (the output stops before it) instead of meeting `illegal`."""
    c = Converter(from_, to, illegal=illegal, nonid=nonid, unhex=unhex,
                  _conv=_cached_conv(from_, to, illegal, nonid, unhex))
    out = c._run(data, end)
    if end:
        tail, counts = c._conv.flush()
        if tail:
            out += tail
        c.counts = c.counts + Counts(*counts)._moved(c._offset)
    return out, c.counts


@_dataclass(frozen=True)
class LineSourcesResult:
    """What a LineSources conversion did: `lines` maps each source to the
    lines it read whole (the first of the list that did); `unread` lines no
    source read whole (converted with the last source and the illegal
    policy), the first at `first_unread` (offset, line); `long_lines` longer
    than the held maximum; `stop` None, "illegal" or "incomplete" and
    `stop_at` (offset, line); `counts` of the policies over all of it;
    `tail_dropped` an incomplete character at the end dropped."""

    sources: _Tuple[str, ...]
    lines: dict
    unread: int
    first_unread: _Tuple[int, int]
    long_lines: int
    stop: _Optional[str]
    stop_at: _Tuple[int, int]
    counts: Counts
    tail_dropped: int


class LineSources:
    """A conversion whose source is chosen line by line: each line is read
    with the first of `sources` (a list, or "A,B") that reads it whole, and
    one none reads with the last and the `illegal` policy. The policies are
    those of Converter. convert(chunk) gives the text of the lines the chunk
    completes, finish() the last line's; `result` says which source read how
    many lines. A stop raises ConversionError."""

    def __init__(self, sources, to, *, illegal="strict", nonid="replace", unhex=False):
        flags, nonid_stop = _flags(illegal, nonid, unhex)
        if nonid_stop:
            raise ValueError("nonid='strict' is not a policy of line sources")
        if not isinstance(sources, str):
            sources = ",".join(sources)
        self._ls = _icvkit.LineSources(sources, to, flags)

    def __reduce__(self):
        raise TypeError("an icvkit.LineSources holds open modules and is not picklable: "
                        "make one in each task")

    def _out(self, out, stopped):
        if stopped:
            r = self.result
            raise ConversionError(r.stop or "illegal", r.stop_at[0], 0, out, r.counts)
        return out

    def convert(self, chunk):
        return self._out(*self._ls.add(chunk))

    def finish(self):
        return self._out(*self._ls.end())

    def reset(self):
        self._ls.reset()

    @property
    def result(self):
        (sources, lines, unread, first_unread, long_lines, stop, stop_at, counts,
         tail) = self._ls.result()
        return LineSourcesResult(sources, dict(zip(sources, lines)), unread, first_unread,
                                 long_lines, _ERRNO_STOPS.get(stop), stop_at, Counts(*counts),
                                 tail)


_ERRNO_STOPS = {_errno.EILSEQ: "illegal", _errno.EINVAL: "incomplete"}


def convert_lines(data, sources, to, *, illegal="strict", nonid="replace", unhex=False):
    """LineSources over all of `data` at once: (output, LineSourcesResult)."""
    ls = LineSources(sources, to, illegal=illegal, nonid=nonid, unhex=unhex)
    out = ls.convert(data)
    out += ls.finish()
    return out, ls.result


_BY = {0: "nothing", 1: "mark", 2: "ascii", 3: "rule"}


@_dataclass(frozen=True)
class Detection:
    """What detect() decided: `encoding` (None for bytes below 0x80 alone and
    for none), `by` ("mark", "ascii", "rule" or "nothing"), `reason` in words;
    for none, `furthest` the candidate that read furthest and `offset` the
    first byte it could not read; `also` an encoding that reads it all too."""

    encoding: _Optional[str]
    by: str
    reason: str
    furthest: _Optional[str] = None
    offset: int = 0
    also: _Optional[str] = None


def detect(data, whole=True):
    """Which encoding `data` is, by its bytes alone. whole=False: data is the
    start of the input, and a character cut at its end still counts."""
    name, by, reason, furthest, offset, also = _icvkit.detect(data, whole)
    return Detection(name, _BY.get(by, str(by)), reason, furthest, offset, also)


@_dataclass(frozen=True)
class Encoding:
    """An encoding of icvkit's names table and its codec's name."""

    name: str
    codec: str
    aliases: _Tuple[str, ...] = _field(default=())
    unicode: bool = False
    source_only: bool = False
    detected: bool = False
    mark: bytes = b""
    stateful: bool = False


def list_encodings():
    """Every encoding of the names table, in its order."""
    from ._codecs import codec_name

    out = []
    for name, _family, roles, aliases, mark in _icvkit.encodings():
        out.append(Encoding(name, codec_name(name), tuple(aliases),
                            bool(roles & _icvkit.ROLE_UNICODE),
                            bool(roles & _icvkit.ROLE_SOURCE_ONLY),
                            bool(roles & _icvkit.ROLE_DETECT), mark,
                            bool(roles & _icvkit.ROLE_STATEFUL)))
    return out


@_dataclass(frozen=True)
class RepairResult:
    """What repair() did: `lines` read, `left` as they were, `repaired` the
    lines each chain ("A read as B", ...) undid, `changes` the (line, chain)
    of each repaired line, lines from 1."""

    lines: int
    left: int
    repaired: dict
    changes: _Tuple[_Tuple[int, str], ...]


def repair_chains():
    """The readings repair() undoes, in the order it tries them."""
    return _icvkit.repair_chains()


def repair(text, *, form="UTF-8"):
    """Undoes mojibake line by line: text written in one encoding and read as
    another (once, or twice over). `text` is a str, or bytes in `form` (a
    form of Unicode with a byte order). Returns (repaired text of the same
    type, RepairResult); a line no chain undoes exactly and plausibly is
    left as it was."""
    as_str = isinstance(text, str)
    data = text.encode("utf-8", "surrogatepass") if as_str else text
    out, lines, left, repaired, changes = _icvkit.repair("UTF-8" if as_str else form, data)
    chains = _icvkit.repair_chains()
    result = RepairResult(lines, left,
                          {c: n for c, n in zip(chains, repaired) if n},
                          tuple((line, chains[i]) for line, i in changes))
    return (out.decode("utf-8", "surrogatepass") if as_str else out), result


def module_search_path():
    """The directories a module is looked for in, in order."""
    return _icvkit.module_search_path()


from . import _codecs  # noqa: E402  (registers the codecs)
