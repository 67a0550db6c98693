"""The codecs against Python's own, byte case by byte case under every
error handler, and the differences that are this project's reading."""

import codecs

import pytest

import icvkit

HANDLERS = ["strict", "ignore", "replace", "surrogateescape", "backslashreplace", "icvkit-test-spans"]
SPANS = []


def _spans(exc):
    # A user handler: records what it was given and writes a marker.
    SPANS.append((type(exc).__name__, exc.start, exc.end, exc.reason))
    return ("<%d:%d>" % (exc.start, exc.end), exc.end)


codecs.register_error("icvkit-test-spans", _spans)


def run(fn):
    SPANS.clear()
    try:
        out = fn()
    except UnicodeError as e:
        out = (type(e).__name__, e.start, e.end, e.reason)
    return out, list(SPANS)


# Inputs both read alike: every handler gives the same str and the same
# spans as Python's codec.
SAME = [
    ("euc_kr", b"\xb0\xa1\xb3\xaa abc"),
    ("euc_kr", b"\xb0\x41"),  # a lead before a byte that cannot trail: the lead alone
    ("euc_kr", b"\xb0\x80\xb0\xffz"),  # two illegal bytes each time
    ("euc_kr", b"\x80\x41\x9fz"),
    ("euc_kr", b"\xff\xb0\xa1"),
    ("euc_kr", b"\xb0\xa1\xb0"),  # a lead cut at the end: incomplete
    ("cp949", b"\xb0\xa1\x81\x41\xc6\x52 \xfe"),
    ("cp949", b"\xb0\x41\x80\xff\xb0"),
    ("cp949", b"\x81\x20\xc9"),
    ("johab", b"\x88\x61\xd9\x31 \\"),
    ("johab", b"\x88\x20\x84"),
]


@pytest.mark.parametrize("errors", HANDLERS)
@pytest.mark.parametrize("codec,data", SAME)
def test_decode_like_python(codec, data, errors):
    theirs = run(lambda: data.decode(codec, errors))
    ours = run(lambda: data.decode("icvkit-" + codec.replace("_", "-"), errors))
    assert ours == theirs


# Where the reading differs (the README's tables): ours under the span
# handler, and Python's, so that a change on either side shows.
DIFFERENT = [
    # EUC-KR's user-defined rows are private use here, illegal there.
    ("euc_kr", b"\xc9\xa1\xfe\xfe", "\uf700\uf7bb", "<0:1>\uffe2<3:4>"),
    # Five cells of row 0xC9 are syllables here.
    ("euc_kr", b"\xc9\xfa", "\ub894", "<0:1><1:2>"),
    # A filler before three jamo: four jamo here, one syllable there.
    ("euc_kr", b"\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xa4", "\u3164\u3131\u314f\u3134", "\uac04"),
    # A cell without a value: one sequence of both bytes here, the lead
    # alone there (and A1 B0 read next).
    ("euc_kr", b"\xb0\xa1\xad\xa1\xb0\xa1", "\uac00<2:4>\uac00", "\uac00<2:3>\u201c<5:6>"),
    ("euc_kr", b"\xa2\xe8", "<0:2>", "<0:1><1:2>"),
    ("cp949", b"\xfe\xfe", "<0:2>", "<0:1><1:2>"),
    # CP949: a lead and a byte 0x80-0xFF that make no cell are one sequence.
    ("cp949", b"\xc6\x81\x41", "<0:2>A", "<0:1>\uac02"),
]


# A byte that cannot lead, last in the input: illegal here, incomplete to
# Python (the same span, another reason).
@pytest.mark.parametrize("data", [b"a\xff", b"a\x9f", b"a\xa0"])
def test_decode_last_byte_that_cannot_lead(data):
    ours = run(lambda: data.decode("icvkit-euc-kr", "icvkit-test-spans"))
    theirs = run(lambda: data.decode("euc_kr", "icvkit-test-spans"))
    assert ours[1] == [("UnicodeDecodeError", 1, 2, "illegal multibyte sequence")]
    assert theirs[1] == [("UnicodeDecodeError", 1, 2, "incomplete multibyte sequence")]


@pytest.mark.parametrize("codec,data,ours,theirs", DIFFERENT)
def test_decode_differences(codec, data, ours, theirs):
    assert data.decode("icvkit-" + codec.replace("_", "-"), "icvkit-test-spans") == ours
    assert data.decode(codec, "icvkit-test-spans") == theirs


def test_decode_replace_gives_fffd_per_sequence():
    assert b"a\xb0\xa1\xad\xa1\xff".decode("icvkit-euc-kr", "replace") == "a\uac00\ufffd\ufffd"


ENCODE_SAME = [
    ("euc_kr", "가나다 abc"),
    ("euc_kr", "가é나\u00e9\u00e9"),
    ("euc_kr", "x\udcb0\udca1y"),  # lone surrogates: each a character of its own
    ("euc_kr", "\U0001f600 가"),  # a str of four-byte storage
    ("cp949", "갂똠\u3164"),
    ("cp949", "é\ud800\udc00"),  # a high and a low surrogate: two characters
    ("johab", "가\\\u20a9"),
    ("cp949", "\ufeff가\ufeff"),  # a character of its own, not a mark
]


@pytest.mark.parametrize("errors", HANDLERS[:1] + HANDLERS[2:] + ["ignore", "xmlcharrefreplace"])
@pytest.mark.parametrize("codec,text", ENCODE_SAME)
def test_encode_like_python(codec, text, errors):
    theirs = run(lambda: text.encode(codec, errors))
    ours = run(lambda: text.encode("icvkit-" + codec.replace("_", "-"), errors))
    assert ours == theirs


def test_encode_syllable_outside_the_square():
    # Python writes U+AC02 to EUC-KR as the 8-byte jamo sequence; it has no
    # form here, and the handler sees it alone.
    theirs = "가\uac02".encode("euc_kr")
    assert theirs[:4] == b"\xb0\xa1\xa4\xd4" and len(theirs) == 10
    assert "가\uac02".encode("icvkit-euc-kr", "icvkit-test-spans") == b"\xb0\xa1<1:2>"


def test_handler_position_is_where_conversion_resumes():
    def skip_two(exc):
        return ("#", exc.start + 2)

    def back_to_start(exc):
        # A negative position counts from the end, as in Python.
        return ("#", -1) if exc.start < len(exc.object) - 1 else ("", exc.end)

    codecs.register_error("icvkit-test-skip2", skip_two)
    codecs.register_error("icvkit-test-neg", back_to_start)
    data = b"\xffA\xb0\xa1\xb3\xaa"
    assert data.decode("icvkit-euc-kr", "icvkit-test-skip2") == data.decode(
        "euc_kr", "icvkit-test-skip2")
    assert data.decode("icvkit-euc-kr", "icvkit-test-neg") == data.decode("euc_kr", "icvkit-test-neg")
    assert "éabc".encode("icvkit-cp949", "icvkit-test-skip2") == b"#bc"


def test_handler_results_are_checked():
    codecs.register_error("icvkit-test-bad", lambda exc: ("x", 99))
    codecs.register_error("icvkit-test-shape", lambda exc: "x")
    codecs.register_error("icvkit-test-bytes", lambda exc: (b"\xa1\xa1", exc.end))
    with pytest.raises(IndexError):
        b"\xff".decode("icvkit-cp949", "icvkit-test-bad")
    with pytest.raises(TypeError):
        b"\xff".decode("icvkit-cp949", "icvkit-test-shape")
    # Bytes from an encoding handler go out as they are.
    assert "aéb".encode("icvkit-cp949", "icvkit-test-bytes") == b"a\xa1\xa1b"
    # A str replacement the target cannot hold fails as the character did.
    codecs.register_error("icvkit-test-unencodable", lambda exc: ("\u00e9", exc.end))
    with pytest.raises(UnicodeEncodeError) as e:
        "aé".encode("icvkit-cp949", "icvkit-test-unencodable")
    assert (e.value.start, e.value.end) == (1, 2)


def test_handler_that_converts_again():
    def nested(exc):
        return (b"\xb0\xa1".decode("icvkit-euc-kr"), exc.end)

    codecs.register_error("icvkit-test-nested", nested)
    assert b"\xff\xff".decode("icvkit-euc-kr", "icvkit-test-nested") == "가가"


def test_strict_error_names_the_codec_and_input():
    with pytest.raises(UnicodeDecodeError) as e:
        b"ab\xb0\xa1\xff".decode("icvkit-euc-kr")
    assert (e.value.encoding, e.value.object, e.value.start, e.value.end) == (
        "icvkit-euc-kr", b"ab\xb0\xa1\xff", 4, 5)


def test_every_encoding_of_the_table_has_a_codec():
    names = [e.name for e in icvkit.list_encodings()]
    assert {"EUC-KR", "CP949", "JOHAB", "UTF-8", "UTF-16LE"} <= set(names)
    for e in icvkit.list_encodings():
        for spelling in [e.codec, e.codec.replace("-", "_"), e.codec.upper()]:
            assert codecs.lookup(spelling).name == e.codec
        for alias in e.aliases:
            assert codecs.lookup("icvkit-" + alias).name == e.codec
    with pytest.raises(LookupError):
        codecs.lookup("icvkit-no-such")


def test_unicode_forms_round_trip():
    text = "가\U0001f600a\u00e9"
    for name in ["utf-8", "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"]:
        data = text.encode(name)
        assert data.decode("icvkit-" + name.replace("-16-", "-16").replace("-32-", "-32")) == text
        assert text.encode("icvkit-" + name.replace("-16-", "-16").replace("-32-", "-32")) == data


def test_feff_when_encoding_and_decoding():
    text = "\ufeffa\ufeff\U0001f600"
    for name in ["utf-8", "utf-16-le", "utf-32-be"]:
        ours = "icvkit-" + name.replace("-16-", "-16").replace("-32-", "-32")
        assert text.encode(ours) == text.encode(name)
        assert text[1:].encode(ours) == text[1:].encode(name)  # four-byte storage
        assert "a\ufeff가".encode(ours) == "a\ufeff가".encode(name)  # two-byte storage
    # Read, U+FEFF is a mark wherever it stands and is dropped.
    assert b"a\xef\xbb\xbfb".decode("icvkit-utf-8") == "ab"
    assert b"a\xef\xbb\xbfb".decode("utf-8") == "a\ufeffb"


def test_surrogatepass_knows_only_pythons_own_names():
    # The handler picks the form by the codec's name, and ours are not its.
    assert "a\ud800".encode("utf-8", "surrogatepass") == b"a\xed\xa0\x80"
    with pytest.raises(UnicodeEncodeError):
        "a\ud800".encode("icvkit-utf-8", "surrogatepass")


def test_source_only_forms_decode_but_do_not_encode():
    assert b"\xff\xfe\x00\xac".decode("icvkit-utf-16") == "가"
    assert b"\xac\x00".decode("icvkit-utf-16") == "가"  # big-endian without a mark
    with pytest.raises(LookupError):
        "가".encode("icvkit-utf-16")


def test_corpus_round_trip_and_python_agreement(corpus):
    text = corpus.decode("icvkit-euc-kr")
    assert text == corpus.decode("cp949")  # no cell where the two differ in it
    assert text.encode("icvkit-euc-kr") == corpus
    assert text.encode("icvkit-cp949") == corpus


def test_single_byte_codecs_like_python():
    every = bytes(range(256))
    assert every.decode("icvkit-iso-8859-1") == every.decode("latin-1")
    text = every.decode("latin-1")
    assert text.encode("icvkit-iso-8859-1") == text.encode("latin-1")
    # Windows-1252: Python's reading but for its five unassigned bytes,
    # which are the C1 controls of the same value here, errors there.
    unassigned = b"\x81\x8d\x8f\x90\x9d"
    assigned = bytes(b for b in every if b not in unassigned)
    assert assigned.decode("icvkit-windows-1252") == assigned.decode("cp1252")
    assert unassigned.decode("icvkit-windows-1252") == unassigned.decode("latin-1")
    assert run(lambda: unassigned.decode("cp1252", "icvkit-test-spans"))[1][0][1:3] == (0, 1)
    cp1252 = assigned.decode("cp1252")
    assert cp1252.encode("icvkit-windows-1252") == cp1252.encode("cp1252")
