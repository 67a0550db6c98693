"""Streams: incremental codecs and Converter cut at every chunk size give
one call's result, files opened in text mode, the stream reader and
writer, and the surrogateescape round trip beside the tool's hex one."""

import codecs
import io
import subprocess

import pytest

import icvkit

# Text with ASCII, two-byte cells, damage and a lead cut at the end.
DAMAGED = b"ab\xb0\xa1\xb3\xaa\n\xff\xb0\x41\xc9\xa1 \xb4\xd9\x80\xb0"
CLEAN = "가나다 abc\n한글 漢字 テ\n".encode("cp949") * 3


@pytest.mark.parametrize("codec", ["icvkit-euc-kr", "icvkit-cp949", "icvkit-johab"])
@pytest.mark.parametrize("errors", ["strict", "replace", "surrogateescape"])
def test_incremental_decoder_every_chunk_size(codec, errors):
    data = CLEAN if errors == "strict" else CLEAN + DAMAGED
    if codec == "icvkit-johab":
        data = data.decode("cp949", "surrogateescape").encode("johab", "surrogateescape")
    whole = data.decode(codec, errors)
    for size in range(1, len(data) + 1):
        d = codecs.getincrementaldecoder(codec)(errors)
        parts = [d.decode(data[i:i + size]) for i in range(0, len(data), size)]
        parts.append(d.decode(b"", final=True))
        assert "".join(parts) == whole, size
        chunks = [data[i:i + size] for i in range(0, len(data), size)]
        assert "".join(codecs.iterdecode(chunks, codec, errors)) == whole, size


def test_incremental_decoder_state_moves_to_another():
    d = codecs.getincrementaldecoder("icvkit-cp949")()
    assert d.decode(b"a\xb0") == "a"
    state = d.getstate()
    assert state == (b"\xb0", 0)
    e = codecs.getincrementaldecoder("icvkit-cp949")()
    e.setstate(state)
    assert e.decode(b"\xa1", final=True) == "가"
    d.reset()
    assert d.getstate() == (b"", 0)
    with pytest.raises(UnicodeDecodeError):
        d.decode(b"\xb0", final=True)


@pytest.mark.parametrize("errors", ["strict", "xmlcharrefreplace", "surrogateescape"])
def test_incremental_encoder_every_chunk_size(errors):
    extra = {"strict": "", "xmlcharrefreplace": "é\udcff", "surrogateescape": "\udcb0\udca1"}
    text = CLEAN.decode("cp949") + extra[errors]
    whole = text.encode("icvkit-cp949", errors)
    for size in range(1, len(text) + 1):
        e = codecs.getincrementalencoder("icvkit-cp949")(errors)
        assert e.getstate() == 0
        out = b"".join(e.encode(text[i:i + size]) for i in range(0, len(text), size))
        out += e.encode("", final=True)
        assert out == whole, size
        assert b"".join(codecs.iterencode([text[i:i + size] for i in range(0, len(text), size)],
                                          "icvkit-cp949", errors)) == whole


def test_text_files(tmp_path):
    path = tmp_path / "notes.txt"
    text = "첫 줄 first\n둘째 줄\n" * 500 + "끝"
    with open(path, "w", encoding="icvkit-cp949") as f:
        f.write(text)
    assert path.read_bytes() == text.encode("cp949")
    with open(path, encoding="icvkit-cp949") as f:
        assert f.readline() == "첫 줄 first\n"
        assert f.read() == text[len("첫 줄 first\n"):]
    with open(path, "a", encoding="icvkit-cp949", errors="surrogateescape") as f:
        f.write("\udcff")
    with open(path, encoding="icvkit-cp949", errors="surrogateescape", newline="") as f:
        assert f.read() == text + "\udcff"
    with open(path, encoding="icvkit-cp949") as f, pytest.raises(UnicodeDecodeError):
        f.read()


def test_stream_reader_and_writer():
    buf = io.BytesIO()
    w = codecs.getwriter("icvkit-euc-kr")(buf)
    w.write("가나")
    w.writelines(["다\n", "라"])
    assert buf.getvalue() == "가나다\n라".encode("euc_kr")
    data = buf.getvalue() + b"\xb0\xa1"
    r = codecs.getreader("icvkit-euc-kr")(io.BytesIO(data))
    # Reads cut inside a character keep it for the next.
    assert r.read(1) == "가"
    assert r.readline() == "나다\n"
    assert r.read() == "라가"


def test_converter_every_chunk_size_is_one_call():
    data = CLEAN + DAMAGED
    for illegal in ["discard", "replace", "hex"]:
        whole, counts = icvkit.convert(data, "CP949", "UTF-8", illegal=illegal)
        for size in range(1, len(data) + 1):
            c = icvkit.Converter("CP949", "UTF-8", illegal=illegal)
            out = b"".join(c.convert(data[i:i + size]) for i in range(0, len(data), size))
            out += c.finish()
            assert out == whole, (illegal, size)
            assert c.counts == counts, (illegal, size)


def test_surrogateescape_round_trip_is_the_tools_hex_round_trip(icvconv):
    # Every byte value after a valid character, and the bytes alone.
    data = b"".join(b"\xb0\xa1" + bytes([b]) + b"\xb3\xaa" for b in range(0x80, 0x100))
    data += bytes(range(0x80, 0x100))
    for enc in ["EUC-KR", "CP949", "JOHAB"]:
        codec = "icvkit-" + enc.lower()
        text = data.decode(codec, "surrogateescape")
        assert text.encode(codec, "surrogateescape") == data
        hexed = subprocess.run([icvconv, "-f", enc, "-t", "UTF-8", "--hex"], input=data,
                               capture_output=True, check=True).stdout
        back = subprocess.run([icvconv, "-f", "UTF-8", "-t", enc, "--unhex"], input=hexed,
                              capture_output=True, check=True).stdout
        assert back == data
        # The same bytes escaped: each escape is one IL--XX of the tool's.
        shown = "".join("IL--%02X" % (ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c
                        for c in text)
        assert shown.encode("utf-8") == hexed, enc
