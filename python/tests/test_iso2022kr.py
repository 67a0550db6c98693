"""ISO-2022-KR, the encoding with a shift state: Python's iso2022_kr beside
it under the handlers, handlers resuming in the shift state of the stop,
and streams cut everywhere."""

import codecs

import pytest

from test_codecs import HANDLERS, run

D = b"\x1b$)C"  # the designator
SAME_BYTES = [
    D + b"\x0e\x30\x21\x0fA",
    D + b"\x0e\x30\x21\x80\x30\x21\x0fA",  # a byte from 0x80 in SO state
    D + b"A\x0e\x30\x21\x0aB",  # a line feed ends SO state
    D + b"\x0e\x30\x21\x0f\x0e\x33\x2a",  # the input may end in SO state
    b"plain",
]


@pytest.mark.parametrize("errors", HANDLERS)
@pytest.mark.parametrize("data", SAME_BYTES)
def test_decode_like_python(data, errors):
    assert run(lambda: data.decode("icvkit-iso-2022-kr", errors)) == run(
        lambda: data.decode("iso2022_kr", errors))


@pytest.mark.parametrize("data,ours,theirs", [
    # A space in SO state: one illegal byte here, two there.
    (D + b"\x0e\x30\x21 \x30\x21\x0f", "\uac00<7:8>\uac00", "\uac00<7:9><9:11>"),
    # SO before any designator: illegal here, no character there.
    (b"A\x0e\x30\x21", "A<1:2>0!", "A0!"),
])
def test_decode_differences(data, ours, theirs):
    assert data.decode("icvkit-iso-2022-kr", "icvkit-test-spans") == ours
    assert data.decode("iso2022_kr", "icvkit-test-spans") == theirs


@pytest.mark.parametrize("errors", ["strict", "replace", "xmlcharrefreplace", "icvkit-test-spans"])
@pytest.mark.parametrize("text", ["가a나", "가é나", "가\U0001f600\U0001f600나 x", "가\na\n"])
def test_encode_like_python(text, errors):
    # A handler's replacement is written in the state of the stop: SI
    # before '?' after a cell, SO again before the next.
    assert run(lambda: text.encode("icvkit-iso-2022-kr", errors)) == run(
        lambda: text.encode("iso2022_kr", errors))


def test_encode_differences():
    # A replacement before any cell comes after the designator here, which
    # goes before the first byte written; Python writes it first.
    assert "é가".encode("icvkit-iso-2022-kr", "replace") == D + b"?\x0e\x30\x21\x0f"
    assert "é가".encode("iso2022_kr", "replace") == b"?" + D + b"\x0e\x30\x21\x0f"
    # The designator goes before the first byte of the text here, before the
    # first cell there.
    assert "a\n가".encode("icvkit-iso-2022-kr") == D + b"a\n\x0e\x30\x21\x0f"
    assert "a\n가".encode("iso2022_kr") == b"a\n" + D + b"\x0e\x30\x21\x0f"
    # The shift bytes as characters have no form here (they would change
    # how the rest is read); Python writes them.
    with pytest.raises(UnicodeEncodeError) as e:
        "가\x0e".encode("icvkit-iso-2022-kr")
    assert (e.value.start, e.value.end) == (1, 2)
    assert "가\x0e".encode("iso2022_kr") == D + b"\x0e\x30\x21\x0f\x0e"


def test_streams_cut_everywhere():
    text = "첫 줄 a\n가나다 é 라\n끝"
    data = text.encode("icvkit-iso-2022-kr", "replace")
    for size in range(1, len(data) + 1):
        d = codecs.getincrementaldecoder("icvkit-iso-2022-kr")()
        out = "".join(d.decode(data[i:i + size]) for i in range(0, len(data), size))
        assert out + d.decode(b"", final=True) == data.decode("icvkit-iso-2022-kr"), size
    for size in range(1, len(text) + 1):
        e = codecs.getincrementalencoder("icvkit-iso-2022-kr")("replace")
        out = b"".join(e.encode(text[i:i + size]) for i in range(0, len(text), size))
        assert out + e.encode("", final=True) == data, size


def test_text_file(tmp_path):
    path = tmp_path / "mail.txt"
    text = "제목: 안녕\nhello 가나\n" * 100
    with open(path, "w", encoding="icvkit-iso-2022-kr") as f:
        f.write(text)
    assert path.read_bytes().decode("iso2022_kr") == text
    with open(path, encoding="icvkit-iso-2022-kr") as f:
        assert f.read() == text
    with open(path, encoding="icvkit-iso-2022-kr") as f:
        first = f.readline()
        at = f.tell()
        second = f.readline()
        f.seek(at)
        assert (first, f.readline(), f.readline()) == ("제목: 안녕\n", second, first)
