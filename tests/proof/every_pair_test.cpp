// Every module of the pairs table, by a lighter proof than the suites give
// the pairs of a legacy encoding and a form of Unicode: the source's
// repertoire (every cell of its table and of its user-defined rows, ASCII,
// every byte of a single-byte encoding;
// for a form of Unicode, every code point the legacy encodings map and a
// sample of every plane) through A%B equals the way through UTF-8
// (A%UTF-8, then UTF-8%B), and back through B%A restores it exactly with
// the hexadecimal and restoring flags; an encoding into itself copies all
// of it, U+FEFF too, and handles illegal input by the policies.
#include "test_modules.h"

#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using icvtest::Bytes;
using icvtest::End;
using icvtest::ModuleApi;
using icvtest::Transcript;

struct PairSpec {
    const char *from, *to, *file;
    const char *nofast; // its loop alone, for a kernel the suites do not prove; else ""
};

constexpr PairSpec kPairs[] = {
#include "all_modules.inc"
};

void PrintTo(const PairSpec &p, std::ostream *os) {
    *os << p.from << "%" << p.to;
}

std::string pair_name(const ::testing::TestParamInfo<PairSpec> &i) {
    std::string s = std::string(i.param.from) + "_to_" + i.param.to;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// The module of the pair (or its loop alone), loaded once; nullptr when the
// table has none.
const ModuleApi *module(const std::string &from, const std::string &to, bool nofast = false) {
    static std::map<std::string, std::unique_ptr<ModuleApi>> loaded;
    const std::string key = from + "%" + to + (nofast ? "-nofast" : "");
    auto it = loaded.find(key);
    if (it != loaded.end()) return it->second.get();
    for (const PairSpec &p : kPairs) {
        if (from != p.from || to != p.to || (nofast && !*p.nofast)) continue;
        auto api = std::make_unique<ModuleApi>();
        const std::string error = api->load(nofast ? p.nofast : p.file, from, to);
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return (loaded[key] = std::move(api)).get();
    }
    loaded[key] = nullptr;
    return nullptr;
}

bool is_unicode(const std::string &name) {
    const icvkit_encoding *e = icvkit_find_encoding(name.c_str());
    return e != nullptr && (e->roles & ICVKIT_ROLE_UNICODE) != 0;
}

// The harness's description of an encoding; every one of the table must
// have one (a failure names the one it lacks).
const icvtest::Encoding *encoding(const std::string &name) {
    const icvtest::Encoding *e = icvtest::find_encoding(name);
    if (e == nullptr) ADD_FAILURE() << "the harness knows no encoding " << name;
    return e;
}

// The cells of a legacy encoding, {code, code point}: its table's, or, for
// a single-byte encoding (which has none: every byte is a character), each
// byte from 0x80 with what its module into UTF-32BE reads it as, the reading
// the suites prove byte by byte against the peers.
using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
const Cells &cells_of(const std::string &name) {
    static std::map<std::string, Cells> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    Cells cells;
    const icvkit_encoding *e = icvkit_find_encoding(name.c_str());
    const icvtest::Encoding *enc = icvtest::find_encoding(name);
    if (e != nullptr) {
        for (size_t c = 0; c < e->ncells; ++c)
            cells.emplace_back(e->cells[c][0], e->cells[c][1]);
    }
    if (enc != nullptr && enc->single_byte) {
        const ModuleApi *m = module(name, "UTF-32BE");
        Bytes high;
        for (unsigned b = 0x80; b < 0x100; ++b)
            high.push_back(static_cast<unsigned char>(b));
        const Transcript t = m ? icvtest::run_one_shot(*m, high, 0) : Transcript{};
        EXPECT_TRUE(t.end == End::Ok && t.output.size() == 4 * high.size())
            << name << " does not read every byte";
        for (size_t i = 0; 4 * i + 3 < t.output.size(); ++i) {
            const uint32_t cp =
                static_cast<uint32_t>(t.output[4 * i] << 24 | t.output[4 * i + 1] << 16 |
                                      t.output[4 * i + 2] << 8 | t.output[4 * i + 3]);
            cells.emplace_back(0x80 + i, cp);
        }
    }
    return made[name] = cells;
}

// Whether a form of Unicode holds characters beyond the Basic Multilingual
// Plane: its reader takes one (every encoding has a module into UTF-8).
bool holds_astral(const std::string &name, const icvtest::Encoding &enc) {
    const ModuleApi *m = module(name, "UTF-8");
    return m != nullptr && icvtest::run_one_shot(*m, enc.of(0x10000), 0).end == End::Ok;
}

// Text as the encoding's writer writes it: a stateful one's shift bytes
// where its writer puts them.
Bytes canon(const icvtest::Encoding &enc, const Bytes &text) {
    return enc.canonical ? enc.canonical(text) : text;
}

// The code points of the Unicode sample: those the legacy encodings map
// (from their cell tables), every seventh of the Basic Multilingual Plane
// and every 257th of the others, without surrogates, U+FFFE, U+FFFF and
// U+FEFF (a mark wherever it stands, but in a checking copy).
std::vector<uint32_t> unicode_sample() {
    std::vector<bool> in(0x110000, false);
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if (!(e->roles & ICVKIT_ROLE_UNICODE))
            for (const auto &[code, cp] : cells_of(e->name))
                in[cp] = true;
    for (uint32_t cp = 0; cp < 0x10000; cp += 7)
        in[cp] = true;
    for (uint32_t cp = 0x10000; cp < 0x110000; cp += 257)
        in[cp] = true;
    for (uint32_t cp = 0; cp < 0x80; ++cp)
        in[cp] = true;
    std::vector<uint32_t> out;
    for (uint32_t cp = 0; cp < in.size(); ++cp)
        if (in[cp] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF &&
            cp != 0xFEFF)
            out.push_back(cp);
    return out;
}

// The repertoire of an encoding in its own bytes, once per encoding.
const Bytes &repertoire(const std::string &name) {
    static std::map<std::string, Bytes> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    Bytes text;
    const icvtest::Encoding *known = encoding(name);
    if (known == nullptr) return made[name] = text;
    const icvtest::Encoding &enc = *known;
    if (is_unicode(name)) {
        const bool astral = holds_astral(name, enc);
        for (uint32_t cp : unicode_sample()) {
            if (cp >= 0x10000 && !astral) break;
            const Bytes b = enc.of(cp);
            text.insert(text.end(), b.begin(), b.end());
        }
    } else {
        const icvkit_encoding *e = icvkit_find_encoding(name.c_str());
        EXPECT_NE(e, nullptr) << name;
        // Bytes below 0x80 that its writer's form drops (the shift bytes of
        // a stateful encoding) are no characters of it.
        for (uint32_t c = 0; c < 0x80; ++c)
            if (!canon(enc, enc.of(c)).empty()) text.push_back(static_cast<unsigned char>(c));
        for (const auto &[code, cp] : cells_of(name)) {
            const Bytes b = enc.of(code);
            text.insert(text.end(), b.begin(), b.end());
        }
        for (size_t r = 0; e != nullptr && e->user_cells && e->user_cells[r][1] != 0; ++r) {
            for (uint32_t c = e->user_cells[r][0]; c <= e->user_cells[r][1]; ++c) {
                const Bytes b = enc.of(c);
                text.insert(text.end(), b.begin(), b.end());
            }
        }
    }
    return made[name] = canon(enc, text);
}

// A whole conversion that must finish: its output.
Bytes converted(const ModuleApi &m, const Bytes &in, int flags) {
    const Transcript t = icvtest::run_one_shot(m, in, flags);
    EXPECT_EQ(t.end, End::Ok) << m.path << " flags " << flags << ", stopped after " << t.consumed
                              << " of " << in.size() << " bytes";
    return t.output;
}

// "NI--XX" for each byte, as the policy shows a non-identical character.
std::string ni_hex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes)
        s += std::string("NI--") + digits[b >> 4] + digits[b & 15];
    return s;
}

bool in_user_rows(const icvkit_encoding *e, uint32_t code) {
    for (size_t r = 0; e->user_cells && e->user_cells[r][1] != 0; ++r)
        if (code >= e->user_cells[r][0] && code <= e->user_cells[r][1]) return true;
    return false;
}

// Legacy to legacy: each cell of the source becomes the target's cell of
// the same code point, and keeps its bytes between two encodings one of
// which reads the other's text as it is (READ_AS: EUC-KR and CP949), but in
// the user-defined rows; a cell the target has no code point for (the other's extension
// cells, user-defined cells into an encoding without them) is
// non-identical, shown as NI--XX of the source's bytes and restored by the
// way back.
TEST(LegacyPairs, EachCellToTheTargetsCellOrNonIdentical) {
    size_t pairs = 0;
    for (const PairSpec &p : kPairs) {
        const std::string from = p.from, to = p.to;
        if (from == to || is_unicode(from) || is_unicode(to)) continue;
        SCOPED_TRACE(from + "%" + to);
        ++pairs;
        const icvkit_encoding *a = icvkit_find_encoding(p.from), *b = icvkit_find_encoding(p.to);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        const bool same_text = (a->read_as && std::string(a->read_as) == to) ||
                               (b->read_as && std::string(b->read_as) == from);
        std::map<uint32_t, uint32_t> code_of; // the target's code of each code point
        for (const auto &[code, cp] : cells_of(to))
            code_of.emplace(cp, code);
        const icvtest::Encoding *pa = encoding(from), *pb = encoding(to);
        ASSERT_TRUE(pa != nullptr && pb != nullptr);
        const icvtest::Encoding &ea = *pa, &eb = *pb;
        Bytes in, want;
        auto append = [](Bytes &to_bytes, const Bytes &more) {
            to_bytes.insert(to_bytes.end(), more.begin(), more.end());
        };
        for (const auto &[code, cp] : cells_of(from)) {
            if (code < 0x80) continue; // ASCII, through the pivot test
            append(in, ea.of(code));
            auto it = code_of.find(cp);
            if (it == code_of.end()) {
                append(want, eb.ascii(ni_hex(ea.read_bytes ? ea.read_bytes(code) : ea.of(code))));
                continue;
            }
            append(want, eb.of(it->second));
            if (same_text && !in_user_rows(a, code) && !in_user_rows(b, it->second)) {
                EXPECT_EQ(it->second, code) << "a cell of both tables at another code";
            }
        }
        // The user-defined cells outside the source's table map to private
        // use, which an encoding without such cells cannot hold.
        if (b->user_cells == nullptr) {
            for (size_t r = 0; a->user_cells && a->user_cells[r][1] != 0; ++r) {
                for (uint32_t code = a->user_cells[r][0]; code <= a->user_cells[r][1]; ++code) {
                    bool mapped = false;
                    for (size_t c = 0; c < a->ncells && !mapped; ++c)
                        mapped = a->cells[c][0] == code;
                    if (mapped) continue;
                    append(in, ea.of(code));
                    append(want,
                           eb.ascii(ni_hex(ea.read_bytes ? ea.read_bytes(code) : ea.of(code))));
                }
            }
        }
        const ModuleApi *ab = module(from, to), *ba = module(to, from);
        ASSERT_TRUE(ab != nullptr && ba != nullptr);
        in = canon(ea, in);
        want = canon(eb, want);
        const Bytes out = converted(*ab, in, CVF_NONID_HEX);
        EXPECT_TRUE(out == want) << icvtest::hex(out) << " against " << icvtest::hex(want);
        // A stateful source's cell shown as NI--XX is its bytes without the
        // shift bytes: they come back as bytes below 0x80, not as the cell.
        if (!ea.canonical) {
            EXPECT_TRUE(converted(*ba, out, CVF_NONID_UNHEX) == in);
        }
    }
    EXPECT_GT(pairs, 0u) << "no pair of two legacy encodings in the table";
}

// U+FFFE and U+FFFF, which UTF-8 carries, are non-identical in every other
// form of Unicode (their readers refuse them); a character beyond the Basic
// Multilingual Plane is in a form that holds no such character. Shown as
// NI--XX of the UTF-8 bytes, they come back through the way back; UTF-8
// into itself keeps all three.
TEST(UnicodePairs, NoncharactersAndAstralFromUtf8) {
    const icvtest::Encoding *utf8 = encoding("UTF-8");
    ASSERT_NE(utf8, nullptr);
    const icvtest::Encoding &u8 = *utf8;
    const Bytes in = icvtest::cat(icvtest::cat(u8.of(0xFFFE), u8.of(0x1F600)), u8.of(0xFFFF));
    size_t pairs = 0;
    for (const PairSpec &p : kPairs) {
        const std::string to = p.to;
        if (std::string(p.from) != "UTF-8" || !is_unicode(to)) continue;
        SCOPED_TRACE("UTF-8%" + to);
        ++pairs;
        const icvtest::Encoding *target = encoding(to);
        ASSERT_NE(target, nullptr);
        const icvtest::Encoding &t = *target;
        const bool astral = holds_astral(to, t);
        Bytes want;
        if (to == "UTF-8") {
            want = in;
        } else {
            want = t.ascii(ni_hex(u8.of(0xFFFE)));
            want = icvtest::cat(want, astral ? t.of(0x1F600) : t.ascii(ni_hex(u8.of(0x1F600))));
            want = icvtest::cat(want, t.ascii(ni_hex(u8.of(0xFFFF))));
        }
        const ModuleApi *there = module("UTF-8", to), *back = module(to, "UTF-8");
        ASSERT_TRUE(there != nullptr && back != nullptr);
        const Bytes out = converted(*there, in, CVF_NONID_HEX);
        EXPECT_TRUE(out == want) << icvtest::hex(out) << " against " << icvtest::hex(want);
        EXPECT_TRUE(converted(*back, out, CVF_NONID_UNHEX) == in);
    }
    EXPECT_GT(pairs, 1u) << "no pair of UTF-8 and another form of Unicode in the table";
}

class EveryPair : public ::testing::TestWithParam<PairSpec> {};

TEST_P(EveryPair, RepertoireThroughThePairAndBack) {
    const std::string from = GetParam().from, to = GetParam().to;
    const ModuleApi *ab = module(from, to);
    ASSERT_NE(ab, nullptr);
    const Bytes &x = repertoire(from);
    ASSERT_FALSE(x.empty()) << "no repertoire of " << from;
    if (from == to) {
        // A checking copy: every character as it is, the mark among them.
        const icvtest::Encoding *enc = encoding(from);
        ASSERT_NE(enc, nullptr);
        Bytes text = x;
        if (is_unicode(from)) {
            const Bytes mark = enc->of(0xFEFF);
            text = icvtest::cat(icvtest::cat(mark, x), icvtest::cat(mark, mark));
        }
        EXPECT_TRUE(converted(*ab, text, 0) == text) << from << " into itself changed it";
        return;
    }
    const Bytes y = converted(*ab, x, 0);
    if (from != "UTF-8") {
        const ModuleApi *a8 = module(from, "UTF-8"), *b8 = module("UTF-8", to);
        ASSERT_TRUE(a8 != nullptr && b8 != nullptr) << "no way through UTF-8";
        const Bytes pivot = converted(*b8, converted(*a8, x, 0), 0);
        EXPECT_TRUE(y == pivot) << from << "%" << to
                                << " and the way through UTF-8 differ: " << icvtest::hex(y)
                                << " against " << icvtest::hex(pivot);
    }
    // A source that is no target has no way back. A stateful source's cell
    // shown as NI--XX is its bytes without the shift bytes, which come back
    // as bytes below 0x80: its way back is checked where none is shown.
    const bool stateful = encoding(from) != nullptr && encoding(from)->canonical != nullptr;
    if (const ModuleApi *ba = module(to, from)) {
        const Bytes shown = converted(*ab, x, CVF_NONID_HEX);
        if (!stateful || shown == y) {
            EXPECT_TRUE(converted(*ba, shown, CVF_NONID_UNHEX) == x)
                << from << " -> " << to << " -> " << from << " did not restore the text";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, EveryPair, ::testing::ValuesIn(kPairs), pair_name);

// The same-encoding modules, each under the policies for illegal input:
// ASCII around one illegal sequence (a byte no reader takes alone, or a
// lone low surrogate in the 16- and 32-bit forms).
std::vector<PairSpec> same_encoding_pairs() {
    std::vector<PairSpec> out;
    for (const PairSpec &p : kPairs)
        if (std::string(p.from) == p.to) out.push_back(p);
    return out;
}

// Those that have illegal input at all: a single-byte encoding reads every
// byte.
std::vector<PairSpec> same_encoding_pairs_with_illegal_input() {
    std::vector<PairSpec> out;
    for (const PairSpec &p : same_encoding_pairs()) {
        const icvtest::Encoding *e = icvtest::find_encoding(p.from);
        if (e == nullptr || !e->single_byte) out.push_back(p);
    }
    return out;
}

class SameEncoding : public ::testing::TestWithParam<PairSpec> {};

TEST_P(SameEncoding, IllegalInputUnderEachPolicy) {
    const std::string name = GetParam().from;
    const ModuleApi *m = module(name, name);
    const icvtest::Encoding *known = encoding(name);
    ASSERT_TRUE(m != nullptr && known != nullptr);
    const icvtest::Encoding &enc = *known;
    const Bytes bad = is_unicode(name) && name != "UTF-8" ? enc.of(0xDC00) : Bytes{0xFF};
    std::string hex;
    for (unsigned char b : bad) {
        static const char digits[] = "0123456789ABCDEF";
        hex += std::string("IL--") + digits[b >> 4] + digits[b & 15];
    }
    const Bytes in = icvtest::cat(icvtest::cat(enc.ascii("ab"), bad), enc.ascii("cd"));

    const Transcript stop = icvtest::run_one_shot(*m, in, 0);
    EXPECT_EQ(stop.end, End::Eilseq);
    EXPECT_EQ(stop.consumed, enc.ascii("ab").size());
    EXPECT_TRUE(stop.output == canon(enc, enc.ascii("ab"))) << icvtest::hex(stop.output);

    const struct {
        int flags;
        std::string out;
    } cases[] = {
        {CVF_ILLEGAL_DISCARD, "abcd"},
        {CVF_ILLEGAL_REPLACE, "ab?cd"},
        {CVF_ILLEGAL_HEX, "ab" + hex + "cd"},
    };
    for (const auto &c : cases) {
        const Bytes out = converted(*m, in, c.flags);
        EXPECT_TRUE(out == canon(enc, enc.ascii(c.out))) << c.out << ": " << icvtest::hex(out);
    }
    // Shown as hex, the bytes come back with the restoring flag.
    EXPECT_TRUE(converted(*m, converted(*m, in, CVF_ILLEGAL_HEX), CVF_ILLEGAL_UNHEX) ==
                canon(enc, in));
}

// A copy of user-defined cells counts each (the warning at the end of a
// file comes from that count), in a run long enough for a bulk copy.
std::vector<PairSpec> same_encoding_pairs_with_user_cells() {
    std::vector<PairSpec> out;
    for (const PairSpec &p : same_encoding_pairs()) {
        const icvkit_encoding *e = icvkit_find_encoding(p.from);
        if (e != nullptr && e->user_cells != nullptr) out.push_back(p);
    }
    return out;
}

class SameEncodingWithUserCells : public ::testing::TestWithParam<PairSpec> {};

TEST_P(SameEncodingWithUserCells, EachCellCounted) {
    const std::string name = GetParam().from;
    const icvkit_encoding *e = icvkit_find_encoding(name.c_str());
    ASSERT_NE(e, nullptr);
    const ModuleApi *m = module(name, name);
    const icvtest::Encoding *known = encoding(name);
    ASSERT_TRUE(m != nullptr && known != nullptr);
    Bytes in = known->ascii("plain text before the cells");
    for (int i = 0; i < 20; ++i)
        in = icvtest::cat(in, known->of(e->user_cells[0][0] + static_cast<unsigned>(i % 2)));
    in = canon(*known, in);
    void *cd = m->open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    Bytes out(in.size());
    const char *ip = reinterpret_cast<const char *>(in.data());
    size_t il = in.size(), ol = out.size();
    char *op = reinterpret_cast<char *>(out.data());
    EXPECT_EQ(m->iconv(cd, &ip, &il, &op, &ol), 0u);
    icv_counts c{};
    c.size = sizeof c;
    EXPECT_EQ(m->iconvctl(cd, CTL_GET_COUNTS, &c), 0);
    // The end of the text: a stateful encoding's writer returns to its
    // initial state there.
    EXPECT_EQ(m->iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    m->close(cd);
    EXPECT_EQ(il, 0u);
    EXPECT_TRUE(out == in);
    EXPECT_EQ(c.user_defined, 20u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameEncoding,
                         ::testing::ValuesIn(same_encoding_pairs_with_illegal_input()), pair_name);
INSTANTIATE_TEST_SUITE_P(Pairs, SameEncodingWithUserCells,
                         ::testing::ValuesIn(same_encoding_pairs_with_user_cells()), pair_name);

// The kernels of the modules the suites do not load (a same-encoding copy)
// against their loop alone: the same calls, call by call, on random input
// at random cuts and rooms under every combination of the policies.
std::vector<PairSpec> pairs_with_loop_variant() {
    std::vector<PairSpec> out;
    for (const PairSpec &p : kPairs)
        if (*p.nofast) out.push_back(p);
    return out;
}

class KernelOfPair : public ::testing::TestWithParam<PairSpec> {};

TEST_P(KernelOfPair, SameCallsAsTheLoop) {
    const ModuleApi *kernel = module(GetParam().from, GetParam().to);
    const ModuleApi *loop = module(GetParam().from, GetParam().to, true);
    ASSERT_TRUE(kernel != nullptr && loop != nullptr);
    icvtest::Rng rng(0x5EED0100);
    for (int flags : icvtest::all_policy_combinations()) {
        for (int round = 0; round < 24; ++round) {
            icvtest::Scenario sc;
            sc.flags = flags;
            // Long valid runs with the pieces the loop must see among them.
            for (int piece = 0; piece < 4; ++piece) {
                sc.input = icvtest::cat(sc.input, icvtest::random_input(*kernel->from, rng, 12));
                if (rng.chance(50))
                    sc.input =
                        icvtest::cat(sc.input, kernel->from->ascii("plain text, 24 bytes..."));
            }
            if (rng.chance(70))
                sc.chunks = icvtest::random_chunks(rng, sc.input.size(), rng.range(1, 40));
            if (rng.chance(70)) sc.rooms = icvtest::random_rooms(rng, 8, rng.range(1, 80));
            sc.skip_illegal = true;
            sc.strmode = rng.chance(20);
            const std::string d = icvtest::compare_calls(icvtest::run_scenario(*kernel, sc),
                                                         icvtest::run_scenario(*loop, sc));
            ASSERT_EQ(d, "") << icvtest::describe(sc);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, KernelOfPair, ::testing::ValuesIn(pairs_with_loop_variant()),
                         pair_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelOfPair);

} // namespace
