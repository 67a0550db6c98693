"""convert, Converter's policies and counts, detect, the names, pickling
and the process-pool example."""

import concurrent.futures
import os
import pickle

import pytest

import icvkit


@pytest.mark.parametrize("illegal,expected", [
    ("discard", b"a\xea\xb0\x80b"),
    ("replace", b"a?\xea\xb0\x80b?"),
    ("hex", b"aIL--FF\xea\xb0\x80bIL--B0"),
])
def test_illegal_policies(illegal, expected):
    out, counts = icvkit.convert(b"a\xff\xb0\xa1b\xb0", "EUC-KR", "UTF-8", illegal=illegal)
    assert out == expected
    assert counts.illegal == 2
    assert counts.first_illegal_offset == 1


def test_illegal_strict_stops_where_the_module_does():
    with pytest.raises(icvkit.ConversionError) as e:
        icvkit.convert(b"a\xb0\xa1\xc6\x81A", "CP949", "UTF-8")
    assert (e.value.kind, e.value.offset, e.value.length) == ("illegal", 3, 2)
    assert e.value.output == b"a\xea\xb0\x80"
    with pytest.raises(icvkit.ConversionError) as e:
        icvkit.convert(b"a\xb0", "CP949", "UTF-8")
    assert (e.value.kind, e.value.offset, e.value.length) == ("incomplete", 1, 1)
    # Not the end: the cut character is left, not an error.
    assert icvkit.convert(b"a\xb0", "CP949", "UTF-8", end=False)[0] == b"a"


@pytest.mark.parametrize("text,nonid,expected,counted", [
    ("a\uac02b", "replace", b"a?b", "nonid_replaced"),
    ("a\uac02b", "discard", b"ab", "nonid_discarded"),
    ("a\uac02b", "hex", b"aNI--EANI--B0NI--82b", "nonid_hex"),
    # The plug-in travels in the wheel: a Latin letter loses its accent.
    ("a\u00e9b", "translit", b"aeb", "nonid_translit"),
    ("a\uac02b", "translit", b"a?b", "nonid_replaced"),
])
def test_nonid_policies(text, nonid, expected, counted):
    out, counts = icvkit.convert(text.encode("utf-8"), "UTF-8", "EUC-KR", nonid=nonid)
    assert out == expected
    assert getattr(counts, counted) == 1 and counts.nonid == 1
    assert (counts.first_nonid_offset, counts.first_nonid_ucs4) == (1, ord(text[1]))


def test_nonid_strict_and_hex_restored():
    with pytest.raises(icvkit.ConversionError) as e:
        icvkit.convert("a\uac02b".encode("utf-8"), "UTF-8", "EUC-KR", nonid="strict")
    assert (e.value.kind, e.value.offset) == ("nonid", 1)
    hexed, _ = icvkit.convert("a\uac02b".encode("utf-8"), "UTF-8", "EUC-KR", nonid="hex")
    assert b"NI--" in hexed
    back, _ = icvkit.convert(hexed, "EUC-KR", "UTF-8", unhex=True)
    assert back == "a\uac02b".encode("utf-8")


def test_bad_policy_names():
    with pytest.raises(ValueError):
        icvkit.convert(b"", "EUC-KR", "UTF-8", illegal="ignore")
    with pytest.raises(LookupError):
        icvkit.convert(b"", "EUC-KR", "NO-SUCH")


@pytest.mark.parametrize("data,encoding,by", [
    ("가나다".encode("utf-8"), "UTF-8", "rule"),
    ("가나다".encode("euc_kr"), "EUC-KR", "rule"),
    ("똠방각하".encode("cp949"), "CP949", "rule"),
    (b"plain", None, "ascii"),
    (b"\xff\xfe\x00\xac", "UTF-16LE", "mark"),
])
def test_detect(data, encoding, by):
    d = icvkit.detect(data)
    assert (d.encoding, d.by) == (encoding, by)
    assert d.reason


def test_detect_none_and_cut_start():
    d = icvkit.detect(b"\xb0\xa1\xff\xff\xff")
    assert d.encoding is None and d.by == "nothing" and d.furthest and d.offset == 2
    assert icvkit.detect("가나".encode("utf-8")[:-1], whole=False).encoding == "UTF-8"


def test_list_encodings_follows_the_table():
    encs = icvkit.list_encodings()
    assert encs[0].codec == "icvkit-" + encs[0].name.lower()
    assert any(e.source_only for e in encs) and any(e.unicode for e in encs)
    assert all(not e.unicode for e in encs if e.name in ("EUC-KR", "CP949", "JOHAB"))


def test_what_pickles():
    counts = icvkit.convert(b"\xff", "EUC-KR", "UTF-8", illegal="discard")[1]
    assert pickle.loads(pickle.dumps(counts)) == counts
    d = icvkit.detect(b"\xb0\xa1")
    assert pickle.loads(pickle.dumps(d)) == d
    try:
        icvkit.convert(b"\xff", "EUC-KR", "UTF-8")
    except icvkit.ConversionError as e:
        again = pickle.loads(pickle.dumps(e))
        assert (again.kind, again.offset, again.length) == (e.kind, e.offset, e.length)
    with pytest.raises(TypeError):
        pickle.dumps(icvkit.Converter("EUC-KR", "UTF-8"))


# The README's example, as it stands there.
def convert_file(path, out_dir):
    with open(path, "rb") as f:
        data = f.read()
    out, counts = icvkit.convert(data, "CP949", "UTF-8", illegal="replace")
    target = os.path.join(out_dir, os.path.basename(path))
    with open(target, "wb") as f:
        f.write(out)
    return path, counts


def test_directory_in_a_process_pool(tmp_path):
    src = tmp_path / "in"
    dst = tmp_path / "out"
    src.mkdir()
    dst.mkdir()
    texts = {f"f{i}.txt": ("파일 %d 번\n" % i * (i + 1)).encode("cp949") + b"\xff" for i in range(12)}
    for name, data in texts.items():
        (src / name).write_bytes(data)
    with concurrent.futures.ProcessPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(convert_file, sorted(str(p) for p in src.iterdir()),
                                [str(dst)] * len(texts)))
    assert len(results) == len(texts)
    for path, counts in results:
        assert counts.illegal_replaced == 1
    for name, data in texts.items():
        assert (dst / name).read_bytes() == data[:-1].decode("cp949").encode("utf-8") + b"?"


def test_line_sources():
    data = ("가\n".encode("utf-8") + "나\n".encode("cp949") + b"\xff\n" +
            "다".encode("utf-8"))
    out, r = icvkit.convert_lines(data, ["UTF-8", "CP949"], "UTF-8", illegal="replace")
    assert out == "가\n나\n?\n다".encode("utf-8")
    assert r.lines == {"UTF-8": 2, "CP949": 1}
    assert (r.unread, r.first_unread, r.stop) == (1, (7, 3), None)
    assert r.counts.illegal_replaced == 1
    # In pieces of one byte, the same.
    ls = icvkit.LineSources("UTF-8,CP949", "UTF-8", illegal="replace")
    assert b"".join(ls.convert(data[i:i + 1]) for i in range(len(data))) + ls.finish() == out
    assert ls.result == r
    # Strict: the line none reads stops it, the lines before converted.
    ls = icvkit.LineSources(["UTF-8", "CP949"], "UTF-8")
    with pytest.raises(icvkit.ConversionError) as e:
        ls.convert(data)
    assert e.value.output == "가\n나\n".encode("utf-8")
    assert (e.value.kind, e.value.offset) == ("illegal", 7)
    with pytest.raises(LookupError):
        icvkit.LineSources(["UTF-8", "ISO-2022-KR"], "UTF-8")


def test_threads_convert_at_once():
    # The module calls release the interpreter lock: each thread has its
    # own converters.
    import threading

    data = ("가나다 abc 한글\n" * 20000).encode("cp949")
    want = data.decode("cp949")
    errors = []

    def work():
        for _ in range(20):
            if data.decode("icvkit-cp949") != want or want.encode("icvkit-cp949") != data:
                errors.append("differs")
            if icvkit.convert(data, "CP949", "UTF-8")[0] != want.encode("utf-8"):
                errors.append("convert differs")

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_repair():
    lines = [
        "¾È³çÇÏ¼¼¿ä, ¹Ý°©½À´Ï´Ù.",  # EUC-KR read as Windows-1252
        "안녕하세요".encode("utf-8").decode("latin-1"),  # UTF-8 read as ISO-8859-1
        "plain line",
        "한글 그대로",
    ]
    text = "\n".join(lines) + "\n"
    out, r = icvkit.repair(text)
    assert out == "안녕하세요, 반갑습니다.\n안녕하세요\nplain line\n한글 그대로\n"
    assert (r.lines, r.left) == (4, 2)
    assert r.changes == ((1, "EUC-KR read as WINDOWS-1252"), (2, "UTF-8 read as ISO-8859-1"))
    assert r.repaired == {"EUC-KR read as WINDOWS-1252": 1, "UTF-8 read as ISO-8859-1": 1}
    assert set(r.repaired) <= set(icvkit.repair_chains())
    # Bytes in another form give the same text in that form.
    data, r16 = icvkit.repair(text.encode("utf-16-le"), form="UTF-16LE")
    assert data == out.encode("utf-16-le") and r16 == r
    # A str that is no valid text (a lone surrogate) comes back as it was.
    assert icvkit.repair("a\udcff\n")[0] == "a\udcff\n"
    with pytest.raises(ValueError):
        icvkit.repair(b"x", form="EUC-KR")
