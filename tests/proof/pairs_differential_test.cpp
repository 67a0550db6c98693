// Every module against the C library's iconv(3) and Python's codecs on the
// same inputs: Korean sources on every single byte and every pair with a
// high first byte, Unicode sources on every code point of the BMP and a
// few beyond it. Where a module and a peer part, the difference must be
// one of those named below for that module and peer; each named one is
// counted and must still occur, and any other fails.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "codec_oracle.h"
#include "test_modules.h"

using namespace icvtest;

namespace {

// What a converter made of one input. Refused: the C library's EILSEQ,
// which does not tell an illegal sequence from a character without a form.
enum class Kind { Ok, Illegal, Incomplete, NoForm, Refused };

// Used by show for the failure messages. The switch covers each enumerator, so the final return
// serves only a value outside the enumeration.
const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Ok: return "ok";
    case Kind::Illegal: return "illegal";
    case Kind::Incomplete: return "incomplete";
    case Kind::NoForm: return "no form";
    case Kind::Refused: return "refused";
    }
    return "?";
}

// The common form that the answers of the module, the C library and Python are brought into, so
// that same and the named differences can compare them field by field. The defaults describe an
// input that was converted to the end.
struct Outcome {
    Kind kind = Kind::Ok;
    Bytes out;       // written before the stop (all of it when Ok)
    // Compared only when the module stopped. For an Ok result the module's runner stores the bytes
    // consumed here while python leaves 0, so the two values mean nothing side by side.
    size_t stop = 0; // input offset of the stop
    size_t cut = 0;  // Illegal, Refused: bytes taken as the illegal sequence (0: not said)
};

// A refusal of two bytes at the start reads "illegal at 0 (2 bytes)" followed by the output in
// hex. The offset is left out for Ok and the length when it is 0.
std::string show(const Outcome &o) {
    std::string s = kind_name(o.kind);
    if (o.kind != Kind::Ok) s += " at " + std::to_string(o.stop);
    if (o.cut) s += " (" + std::to_string(o.cut) + " bytes)";
    return s + " [" + hex(o.out) + "]";
}

// The order of the inputs matters for Unicode sources: compare takes the index of an input below
// 0x10000 as its code point, so the BMP must come first, complete and ascending. A legacy source
// gets 256 + 32768 + 1 = 33025 inputs, a Unicode one 65536 + 3 = 65539.
std::vector<Bytes> inputs_for(const ModuleSpec &m) {
    std::vector<Bytes> all;
    const Encoding &from = *find_encoding(m.from);
    if (!from.unicode) {
        for (unsigned b = 0; b < 256; ++b)
            all.push_back({static_cast<unsigned char>(b)});
        // The casts split the counter into lead and trail: 0xB0A1 gives B0 A1, the second cast
        // keeping the low 8 bits. For a single-byte source such a pair is simply two characters.
        for (unsigned b = 0x8000; b < 0x10000; ++b)
            all.push_back({static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)});
        // The filler and three letters: a syllable composed in 8 bytes.
        all.push_back({0xA4, 0xD4, 0xA4, 0xA1, 0xA4, 0xBF, 0xA4, 0xA2});
    } else {
        // Surrogates are not skipped: D800-DFFF are encoded like the rest, and the difference
        // named for a lone high surrogate depends on it. Leaving them out would also shift the
        // index of every later code point.
        for (uint32_t cp = 0; cp < 0x10000; ++cp)
            all.push_back(from.of(cp));
        for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu})
            all.push_back(from.of(cp));
    }
    return all;
}

// One call with ample room on a handle reset before it.
struct Raw {
    // ICV_FAILURE, or the count that run reads as characters without a form when it is above 0.
    size_t ret;
    // errno of a failed call, 0 after a successful one, so a stale value is not taken for a
    // result.
    int err;
    // Input bytes taken before the call returned; after a failure this is the offset of the stop.
    size_t consumed;
    Bytes out;
};

// Runs one input on a handle that is reused for many. It is the common path for the plain
// conversion in run and for the replacing one in cut.
Raw raw_call(const ModuleApi &api, void *cd, const Bytes &x) {
    // The call without input puts the handle back into its initial state. Without it, something
    // held from the previous input could change the result of this one.
    api.iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Room for 16 output bytes per input byte and 16 more, 144 for the eight-byte input, so that
    // the output space does not end the call. run depends on this: it would report a full buffer
    // as Illegal.
    Bytes out(16 * x.size() + 16);
    const char *in = reinterpret_cast<const char *>(x.data());
    char *o = reinterpret_cast<char *>(out.data());
    size_t left = x.size(), oleft = out.size();
    errno = 0;
    Raw r;
    r.ret = api.iconv(cd, &in, &left, &o, &oleft);
    r.err = r.ret == ICV_FAILURE ? errno : 0;
    r.consumed = x.size() - left;
    // oleft is the room not used, so this trims the buffer to what was written.
    out.resize(out.size() - oleft);
    r.out = out;
    return r;
}

// Holds two handles for the whole sweep: plain_ shows where the module stops, replace_ how long
// the illegal sequence there is. It keeps a reference to the ModuleApi, which must outlive it.
class ModuleRunner {
  public:
    explicit ModuleRunner(const ModuleApi &api)
        : api_(api), plain_(api.open()), replace_(api.open_attr(CVF_ILLEGAL_REPLACE, nullptr)) {}
    ~ModuleRunner() {
        api_.close(plain_);
        api_.close(replace_);
    }
    // The constructor reports nothing itself, so this has to be checked before the first run.
    bool ok() const { return plain_ != ICV_INVALID_HANDLE && replace_ != ICV_INVALID_HANDLE; }

    // Turns one call into an Outcome. A failure with EINVAL is Incomplete, any other failure
    // Illegal; a positive return is NoForm; 0 leaves the default Ok.
    Outcome run(const Bytes &x) {
        const Raw r = raw_call(api_, plain_, x);
        Outcome o;
        o.out = r.out;
        o.stop = r.consumed;
        if (r.ret == ICV_FAILURE) {
            o.kind = r.err == EINVAL ? Kind::Incomplete : Kind::Illegal;
            if (o.kind == Kind::Illegal) o.cut = cut(x, o.stop);
        } else if (r.ret > 0) {
            // A single character without a form: its '?' and nothing else.
            o.kind = Kind::NoForm;
            // The module has consumed the character and written '?' for it, while a peer stops in
            // front of it with nothing written. Setting the stop to 0 and dropping the '?' makes
            // the two comparable; any other output is kept, so it shows up as a difference.
            o.stop = 0;
            if (o.out == api_.to->ascii("?")) o.out.clear();
        }
        return o;
    }

  private:
    // The length of the illegal sequence at p, as the replace policy shows
    // it: one '?' for each.
    size_t cut(const Bytes &x, size_t p) {
        // Gives policy_cut a way to run inputs of its choice under the replace policy; the pair
        // holds the bytes consumed and the output.
        const PolicyRun replace = [this](const Bytes &b) {
            const Raw r = raw_call(api_, replace_, b);
            return std::make_pair(r.consumed, r.out);
        };
        // The mark is passed in the target's own encoding, since a '?' in a 16- or 32-bit form is
        // more than one byte.
        return policy_cut(x, p, replace, api_.to->ascii("?"));
    }

    const ModuleApi &api_;
    // The policy is given when a handle is opened, hence one handle for each.
    void *plain_, *replace_;
};

// From a Korean source every refusal is an illegal sequence (the Unicode
// targets hold every character), and //IGNORE shows how many bytes the C
// library takes as it; from Unicode a refusal may be a character without a
// form, which //IGNORE drops too, so no cut is said there.
std::vector<Outcome> c_library(const ModuleSpec &m, const std::vector<Bytes> &inputs,
                               std::string &error) {
    // One Outcome per input, in the same order, as compare pairs them by index. If a converter
    // cannot be opened the result is empty and error is set, which the caller must check first.
    std::vector<Outcome> all;
    const Encoding &from = *find_encoding(m.from), &to = *find_encoding(m.to);
    const iconv_t none = reinterpret_cast<iconv_t>(-1);
    // iconv_open takes the target first and the source second.
    iconv_t cd = iconv_open(to.libc, from.libc);
    iconv_t ignore =
        from.unicode ? none : iconv_open((std::string(to.libc) + "//IGNORE").c_str(), from.libc);
    if (cd == none || (!from.unicode && ignore == none)) {
        error = std::string("the C library has no ") + from.libc + " to " + to.libc + " converter";
        if (cd != none) iconv_close(cd);
        return all;
    }
    // Same contract as the module's replace run: bytes consumed, then output. Here an illegal
    // sequence vanishes from the output instead of leaving a mark, so policy_cut gets no mark.
    const PolicyRun drop = [ignore](const Bytes &b) {
        std::pair<size_t, Bytes> r;
        libc_call(ignore, b, r.first, r.second);
        return r;
    };
    for (const Bytes &x : inputs) {
        Outcome res;
        const int err = libc_call(cd, x, res.stop, res.out);
        // EINVAL is an input that ends inside a character. Every other error becomes Refused,
        // which same accepts for the module's Illegal as well as its NoForm.
        if (err != 0) res.kind = err == EINVAL ? Kind::Incomplete : Kind::Refused;
        // Only EILSEQ has a sequence to measure; after EINVAL the cut stays 0, meaning not said.
        if (err == EILSEQ && ignore != none) res.cut = policy_cut(x, res.stop, drop);
        all.push_back(res);
    }
    iconv_close(cd);
    if (ignore != none) iconv_close(ignore);
    return all;
}

// Decodes the output column of the Python helper: "B0A1" gives the bytes B0 A1, and "-" stands for
// no output. Testing i + 1 against the size ends the loop at once for an empty string and ignores
// an odd last digit; std::stoul throws if a pair does not start with a hex digit.
Bytes unhex(const std::string &s) {
    Bytes b;
    if (s == "-") return b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

// Reads one answer line per input. The first field decides the layout: "O" is followed by the
// output, "S" by start, end and output, anything else by the offset and the output. So "S 0 1 -"
// becomes Illegal at 0 with a cut of 1 and nothing written.
std::vector<Outcome> python(const ModuleSpec &m, const std::vector<Bytes> &inputs,
                            std::string &error) {
    std::vector<Outcome> all;
    for (const std::string &line : codec_oracle_lines(find_encoding(m.from)->python,
                                                      find_encoding(m.to)->python, inputs, error)) {
        std::istringstream in(line);
        std::string status, out;
        Outcome o;
        in >> status;
        if (status == "O") {
            in >> out;
        } else if (status == "S") {
            size_t end = 0;
            in >> o.stop >> end >> out;
            o.kind = Kind::Illegal;
            // Python reports the sequence as a half-open range, so its length is the difference of
            // the two offsets.
            o.cut = end - o.stop;
        } else {
            in >> o.stop >> out;
            // After "O" and "S" are handled, "I" is an incomplete input and any other letter a
            // character without a form.
            o.kind = status == "I" ? Kind::Incomplete : Kind::NoForm;
        }
        o.out = unhex(out);
        all.push_back(o);
    }
    return all;
}

// Not symmetric: the module's outcome comes first and the peer's second. Refused on the peer's
// side matches both Illegal and NoForm. Stops count only if the module stopped, and the length of
// an illegal sequence only if the peer stated one.
bool same(const Outcome &m, const Outcome &o) {
    const bool kind = m.kind == o.kind || (o.kind == Kind::Refused &&
                                           (m.kind == Kind::Illegal || m.kind == Kind::NoForm));
    return kind && m.out == o.out && (m.kind == Kind::Ok || m.stop == o.stop) &&
           (m.kind != Kind::Illegal || o.cut == 0 || m.cut == o.cut);
}

// --- The named differences ---------------------------------------------------

enum Peer { CLib = 1, Py = 2, Both = 3 };

// One input on which the module and a peer part, in the form the predicates below read it. All
// members but cp are references into the vectors and specs of compare, so a Case is valid only
// within the loop pass that builds it.
struct Case {
    const ModuleSpec &m;
    const Encoding &from, &to;
    const Bytes &x;
    const Outcome &mine, &theirs;
    // The input's first byte, its first two as a cell, its code point.
    unsigned b0() const { return x.empty() ? 0 : x[0]; }
    // A2 E8 gives 0xA2E8. An input shorter than two bytes gives 0x10000, which equals no two-byte
    // value, so predicates may compare without checking the size. A longer input also yields its
    // first two bytes, hence the extra size tests in some entries.
    unsigned cell() const { return x.size() >= 2 ? (x[0] << 8 | x[1]) : 0x10000; }
    // Filled in by compare after construction, and only for Unicode sources; for a legacy source
    // it stays 0.
    uint32_t cp = 0;
    // True only if the whole output is this one character, not if it merely begins with it.
    bool module_wrote(uint32_t v) const { return mine.kind == Kind::Ok && mine.out == to.of(v); }
    // Incomplete is deliberately not among these: a peer that waits for more bytes has not refused
    // the input.
    bool refused(const Outcome &o) const {
        return o.kind == Kind::Refused || o.kind == Kind::Illegal || o.kind == Kind::NoForm;
    }
};

// A difference belongs to the modules with the given legacy side ("EUC-KR",
// "WINDOWS-1252", nullptr: any, but only a Korean one for a legacy source), the source side (Korean
// or Unicode) and, where sources is set, one of the sources it lists; for each of them it must
// occur.
struct Difference {
    const char *name;
    // A set of Peer bits: Both, 3, is selected for CLib as well as for Py.
    int peers;
    const char *korean;
    bool unicode_source;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes from the Case or from constants inside them.
    bool (*applies)(const Case &c);
    // Names separated by spaces. It stands last and has a default, so that entries valid for every
    // source of their side can leave it out.
    const char *sources = nullptr;
};

// The cell must have passed in_user_rows: C9FF would index past the five syllables. C9A1 gives
// U+F700, FEA1 gives F700 + 94 = U+F75E and FEFE gives F700 + 94 + 93 = U+F7BB. C9FA-C9FE come
// from the table instead, C9FA as U+B894.
uint16_t user_row_unit(unsigned cell) {
    static const uint16_t syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    const unsigned lead = cell >> 8, t = cell & 0xFF;
    if (lead == 0xC9 && t >= 0xFA) return syllables[t - 0xFA];
    return static_cast<uint16_t>(0xF700 + (lead == 0xFE ? 94 : 0) + (t - 0xA1));
}

// JOHAB: a lead and a trail in its ranges (Hangul leads 84-D3: 41-7E,
// 81-FE; the user-defined area D8, symbols D9-DE, Hanja E0-F9: 31-7E, 91-FE).
bool johab_pair(const Bytes &x, size_t p) {
    // No trail after p means no pair; this test also keeps both reads below inside the input.
    if (p + 1 >= x.size()) return false;
    const unsigned l = x[p], t = x[p + 1];
    if (l >= 0x84 && l <= 0xD3) return (t >= 0x41 && t <= 0x7E) || (t >= 0x81 && t <= 0xFE);
    // DF lies between the two ranges and is no lead. The trails for these leads start lower than
    // for Hangul, at 31, but skip 7F-90.
    const bool rule_lead = (l >= 0xD8 && l <= 0xDE) || (l >= 0xE0 && l <= 0xF9);
    return rule_lead && ((t >= 0x31 && t <= 0x7E) || (t >= 0x91 && t <= 0xFE));
}

// Cell n of JOHAB's user-defined area, in trail order, is U+F700 + n.
uint32_t johab_user_unit(unsigned t) {
    // The trail must be in 31-7E or 91-FE. The first range holds 78 cells, so 31 gives U+F700, 7E
    // gives U+F74D, 91 continues with U+F74E, and FE gives 109 + 78 = 187, U+F7BB.
    return 0xF700 + (t <= 0x7E ? t - 0x31 : t - 0x91 + 78);
}

// The five bytes Windows-1252's table leaves unassigned.
bool cp1252_unassigned(uint32_t b) {
    // Takes a 32-bit value because it is asked about source bytes and, in the other direction,
    // about code points.
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// Also false for the 0x10000 that cell returns for a short input, since its lead is then 0x100.
bool in_user_rows(unsigned cell) {
    const unsigned lead = cell >> 8, t = cell & 0xFF;
    return (lead == 0xC9 || lead == 0xFE) && t >= 0xA1 && t <= 0xFE;
}

// compare counts a case for the first entry that applies, so order matters where two predicates
// overlap. Each selected entry must also occur at least once, so one wholly covered by an earlier
// entry would make the test fail.
const Difference kDifferences[] = {
    // Korean sources.
    {"user-defined rows C9/FE read as U+F700.. and five syllables", Both, "EUC-KR", false,
     [](const Case &c) {
         // The row test has to come first, as it keeps the index in user_row_unit within its
         // table.
         return in_user_rows(c.cell()) && c.module_wrote(user_row_unit(c.cell())) &&
                c.refused(c.theirs) && c.theirs.stop == 0;
     }},
    {"A2E8: U+327E for the C library, no value for the module", CLib, "EUC-KR", false,
     [](const Case &c) {
         return c.cell() == 0xA2E8 && c.mine.kind == Kind::Illegal && c.theirs.kind == Kind::Ok &&
                c.theirs.out == c.to.of(0x327E);
     }},
    {"A4D4 alone: Python refuses the filler, the module reads U+3164", Py, "EUC-KR", false,
     [](const Case &c) {
         return c.cell() == 0xA4D4 && c.module_wrote(0x3164) && c.theirs.kind == Kind::Incomplete;
     }},
    {"A4D4 and three letters: Python reads one syllable (U+AC02), the module four letters", Py,
     "EUC-KR", false,
     [](const Case &c) {
         // Python composes the three letters into one syllable: the first consonant and first
         // vowel give U+AC00, and the second final consonant adds 2, U+AC02. The size test
         // separates this input from A4D4 alone.
         return c.x.size() == 8 && c.cell() == 0xA4D4 && c.theirs.kind == Kind::Ok &&
                c.theirs.out == c.to.of(0xAC02) &&
                c.mine.out == cat(cat(c.to.of(0x3164), c.to.of(0x3131)),
                                  cat(c.to.of(0x314F), c.to.of(0x3132)));
     }},
    {"bytes 80-9F: the C library passes them through as U+0080-U+009F", CLib, "EUC-KR", false,
     [](const Case &c) {
         // Only the beginning of the C library's output is compared, because for a pair it goes on
         // to the second byte after passing the first through. The size test keeps std::equal from
         // reading beyond that output.
         return c.b0() >= 0x80 && c.b0() <= 0x9F && c.mine.kind != Kind::Ok && c.mine.stop == 0 &&
                c.theirs.out.size() >= c.to.of(c.b0()).size() &&
                std::equal(c.theirs.out.begin(),
                           c.theirs.out.begin() + static_cast<long>(c.to.of(c.b0()).size()),
                           c.to.of(c.b0()).begin());
     }},
    {"lone FF at the end: illegal (1 byte) for the module, incomplete for the C library", CLib,
     "EUC-KR", false,
     [](const Case &c) {
         return c.x.size() == 1 && c.b0() == 0xFF && c.mine.kind == Kind::Illegal &&
                c.mine.cut == 1 && c.theirs.kind == Kind::Incomplete;
     }},
    {"a lead before a byte that cannot be its trail: the module takes the lead alone and reads "
     "that byte again, the C library takes both",
     CLib, "EUC-KR", false,
     [](const Case &c) {
         // For B0 31 the module refuses B0 and then reads 31 as a character of its own. FF is left
         // out as a first byte here because it has the next entry to itself.
         return c.x.size() == 2 && c.b0() >= 0xA1 && c.b0() <= 0xFE &&
                (c.x[1] < 0xA1 || c.x[1] == 0xFF) && c.mine.kind == Kind::Illegal &&
                c.mine.stop == 0 && c.mine.cut == 1 && c.theirs.kind == Kind::Refused &&
                c.theirs.stop == 0 && c.theirs.cut == 2;
     }},
    {"FF before another byte: 1 byte for the module, the C library takes both", CLib, "EUC-KR",
     false,
     [](const Case &c) {
         return c.x.size() == 2 && c.b0() == 0xFF && c.mine.kind == Kind::Illegal &&
                c.mine.stop == 0 && c.mine.cut == 1 && c.theirs.kind == Kind::Refused &&
                c.theirs.stop == 0 && c.theirs.cut == 2;
     }},
    {"lone C9 or FE at the end: incomplete for the module, no lead byte for the C library", CLib,
     "CP949", false,
     [](const Case &c) {
         return c.x.size() == 1 && (c.b0() == 0xC9 || c.b0() == 0xFE) &&
                c.mine.kind == Kind::Incomplete && c.theirs.kind == Kind::Refused &&
                c.theirs.stop == 0;
     }},
    {"A2E8: illegal for the module, the C library takes both bytes and then refuses", CLib, "CP949",
     false,
     [](const Case &c) {
         // The stop of 2 with empty output is what marks this case: the C library has moved past
         // the cell before it refuses, while the module stays in front of it.
         return c.cell() == 0xA2E8 && c.mine.kind == Kind::Illegal && c.mine.stop == 0 &&
                c.theirs.kind == Kind::Refused && c.theirs.stop == 2 && c.theirs.out.empty();
     }},
    {"a lead and a byte 80-FF that form no cell: the module takes both, the C library the lead "
     "alone",
     CLib, "CP949", false,
     [](const Case &c) {
         return c.x.size() == 2 && c.x[1] >= 0x80 && c.mine.kind == Kind::Illegal &&
                c.mine.stop == 0 && c.mine.cut == 2 && c.theirs.kind == Kind::Refused &&
                c.theirs.stop == 0 && c.theirs.cut == 1;
     }},
    {"a byte that cannot lead, alone (EUC-KR 80-A0 and FF, CP949 80 and FF, JOHAB 80-83, "
     "D4-D7, DF and FA-FF): illegal (1 byte) for the module, incomplete for Python",
     Py, nullptr, false,
     [](const Case &c) {
         // With no legacy side named, this entry is required of each multi-byte legacy source, so
         // it must occur for all of them.
         return c.x.size() == 1 && c.b0() >= 0x80 && c.mine.kind == Kind::Illegal &&
                c.mine.cut == 1 && c.theirs.kind == Kind::Incomplete;
     }},
    {"a lead and a byte 80-FF that form no cell: the module takes both, Python 1 byte", Py, nullptr,
     false,
     [](const Case &c) {
         // For JOHAB this entry overlaps a later one about trails in its ranges. Being earlier, it
         // takes the pairs with a second byte from 80 up and a stop at 0, and leaves the rest to
         // that one.
         return c.x.size() == 2 && c.x[1] >= 0x80 && c.mine.kind == Kind::Illegal &&
                c.mine.cut == 2 && c.theirs.kind == Kind::Illegal && c.theirs.cut == 1 &&
                c.mine.stop == 0 && c.theirs.stop == 0;
     }},
    {"JOHAB 5C: the backslash for the module, U+20A9 (the won sign) for the C library", CLib,
     "JOHAB", false,
     [](const Case &c) {
         return c.x.size() == 1 && c.b0() == 0x5C && c.module_wrote(0x5C) &&
                c.theirs.kind == Kind::Ok && c.theirs.out == c.to.of(0x20A9);
     }},
    {"JOHAB D8 alone at the end: incomplete for the module (it leads the user-defined area), no "
     "lead byte for the C library",
     CLib, "JOHAB", false,
     [](const Case &c) {
         return c.x.size() == 1 && c.b0() == 0xD8 && c.mine.kind == Kind::Incomplete &&
                c.theirs.kind == Kind::Refused && c.theirs.stop == 0;
     }},
    {"JOHAB D9E8: U+327E for the C library, no value for the module", CLib, "JOHAB", false,
     [](const Case &c) {
         return c.cell() == 0xD9E8 && c.mine.kind == Kind::Illegal && c.theirs.kind == Kind::Ok &&
                c.theirs.out == c.to.of(0x327E);
     }},
    {"JOHAB user-defined area D8 read as U+F700-U+F7BB", Both, "JOHAB", false,
     [](const Case &c) {
         // johab_pair must be asked before johab_user_unit, which expects a valid trail. D831, for
         // example, is U+F700.
         return c.x.size() == 2 && c.b0() == 0xD8 && johab_pair(c.x, 0) &&
                c.module_wrote(johab_user_unit(c.x[1])) && c.refused(c.theirs) &&
                c.theirs.stop == 0;
     }},
    {"JOHAB 8441 and the final-field cells of the 16 consonants that also begin syllables: "
     "Python reads U+3000 and those letters, the module has no value there (the letters are "
     "read from their initial-field cells)",
     Py, "JOHAB", false,
     [](const Case &c) {
         static const unsigned cells[] = {0x8441, 0x8442, 0x8443, 0x8445, 0x8448, 0x8449,
                                          0x8451, 0x8453, 0x8455, 0x8456, 0x8457, 0x8458,
                                          0x8459, 0x845A, 0x845B, 0x845C, 0x845D};
         return c.x.size() == 2 &&
                std::find(std::begin(cells), std::end(cells), c.cell()) != std::end(cells) &&
                c.mine.kind == Kind::Illegal && c.mine.cut == 2 && c.theirs.kind == Kind::Ok &&
                (c.theirs.out == c.to.of(0x3000) || c.theirs.out.size() == c.to.of(0x3131).size());
     }},
    {"JOHAB lead and a trail in its ranges that form no cell: the module takes both, the C "
     "library the lead alone",
     CLib, "JOHAB", false,
     [](const Case &c) {
         // The pair is looked up at the module's stop, not at 0, so that a bad pair after
         // characters already converted is covered too.
         return c.mine.kind == Kind::Illegal && c.mine.cut == 2 && johab_pair(c.x, c.mine.stop) &&
                c.theirs.kind == Kind::Refused && c.theirs.stop == c.mine.stop && c.theirs.cut == 1;
     }},
    {"JOHAB lead and a trail in its ranges that form no cell, the trail 31-7E or after other "
     "text: the module takes both, Python the lead alone",
     Py, "JOHAB", false,
     [](const Case &c) {
         // Reached only by cases the general Python entry above did not take: a trail of 31-7E, or
         // a stop that is not 0.
         return c.mine.kind == Kind::Illegal && c.mine.cut == 2 && johab_pair(c.x, c.mine.stop) &&
                c.theirs.kind == Kind::Illegal && c.theirs.stop == c.mine.stop && c.theirs.cut == 1;
     }},
    // The single-byte sources (every other byte both peers read alike).
    {"WINDOWS-1252 81, 8D, 8F, 90, 9D: U+0081, U+008D, U+008F, U+0090, U+009D for the module, "
     "refused by the peers",
     Both, "WINDOWS-1252", false,
     [](const Case &c) {
         // A pair is two characters here, so the peer may stop at the second. For 80 81 it writes
         // the euro sign and stops at 1; the byte there is the unassigned one, and the peer's
         // output must equal the start of the module's. The bound on the stop comes before the
         // access.
         return c.mine.kind == Kind::Ok && c.refused(c.theirs) && c.theirs.stop < c.x.size() &&
                cp1252_unassigned(c.x[c.theirs.stop]) &&
                std::equal(c.theirs.out.begin(), c.theirs.out.end(), c.mine.out.begin());
     }},
    // Unicode sources.
    {"a lone high surrogate: illegal in UCS-2, Python's UTF-16 waits for its pair", Py, nullptr,
     true,
     [](const Case &c) {
         return c.cp >= 0xD800 && c.cp <= 0xDBFF && c.mine.kind == Kind::Illegal &&
                c.mine.cut == 2 && c.theirs.kind == Kind::Incomplete;
     },
     "UCS-2LE UCS-2BE UCS-2"},
    {"a surrogate pair: two illegal units in UCS-2, one character for Python's UTF-16", Py, nullptr,
     true,
     [](const Case &c) {
         return c.cp > 0xFFFF && c.mine.kind == Kind::Illegal && c.mine.cut == 2 &&
                c.theirs.kind == Kind::NoForm;
     },
     "UCS-2LE UCS-2BE UCS-2"},
    {"U+FFFE, U+FFFF: illegal in the 16- and 32-bit forms, characters for Python", Py, nullptr,
     true,
     [](const Case &c) {
         return (c.cp == 0xFFFE || c.cp == 0xFFFF) && c.mine.kind == Kind::Illegal &&
                c.theirs.kind == Kind::NoForm;
     },
     "UCS-2LE UCS-2BE UTF-16LE UTF-16BE UTF-32LE UTF-32BE UTF-16 UTF-32 UCS-2"},
    {"FF FE first: a little-endian mark to the module (nothing written), U+FFFE in the peer's "
     "big-endian reading",
     Both, nullptr, true,
     [](const Case &c) {
         // Tested on the bytes, since the byte order decides the reading. The entry before this
         // one needs the module to say Illegal, so for these sources U+FFFE falls here and U+FFFF
         // there.
         return c.x == Bytes{0xFF, 0xFE} && c.mine.kind == Kind::Ok && c.mine.out.empty() &&
                c.refused(c.theirs);
     },
     "UTF-16 UCS-2"},
    {"U+FEFF: skipped by the module, no form for the peer", Both, nullptr, true,
     [](const Case &c) {
         // The module consumes the mark and reports success with no output, which same cannot
         // match with a refusal.
         return c.cp == 0xFEFF && c.mine.kind == Kind::Ok && c.mine.out.empty() &&
                c.refused(c.theirs);
     }},
    {"U+F700-F7BB written to the user-defined rows", Both, "EUC-KR", true,
     [](const Case &c) {
         return c.cp >= 0xF700 && c.cp <= 0xF7BB && c.mine.kind == Kind::Ok &&
                c.mine.out.size() == 2 && c.refused(c.theirs);
     }},
    {"five syllables written to C9FA-C9FE", Both, "EUC-KR", true,
     [](const Case &c) {
         // The reverse of the table in user_row_unit. The peer's own answer is not tested, as one
         // entry serves both peers.
         static const uint32_t s[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
         return std::find(std::begin(s), std::end(s), c.cp) != std::end(s) &&
                c.mine.kind == Kind::Ok && c.mine.out.size() == 2 && c.mine.out[0] == 0xC9;
     }},
    {"Hangul outside KS X 1001: Python writes 8 bytes from A4D4, the module has no form", Py,
     "EUC-KR", true,
     [](const Case &c) {
         // Cannot take the five syllables of the previous entry, because there the module writes a
         // cell and here it must have no form.
         return c.cp >= 0xAC00 && c.cp <= 0xD7A3 && c.mine.kind == Kind::NoForm &&
                c.theirs.kind == Kind::Ok && c.theirs.out.size() == 8 && c.theirs.out[0] == 0xA4 &&
                c.theirs.out[1] == 0xD4;
     }},
    {"U+F700-F7BB written to JOHAB's user-defined area D8", Both, "JOHAB", true,
     [](const Case &c) {
         return c.cp >= 0xF700 && c.cp <= 0xF7BB && c.mine.kind == Kind::Ok &&
                c.mine.out.size() == 2 && c.mine.out[0] == 0xD8 && c.refused(c.theirs);
     }},
    {"U+005C: JOHAB's 5C for the module, no form for the C library", CLib, "JOHAB", true,
     [](const Case &c) {
         return c.cp == 0x5C && c.mine.kind == Kind::Ok && c.mine.out == Bytes{0x5C} &&
                c.refused(c.theirs);
     }},
    {"U+20A9: the C library writes JOHAB's 5C, the module has no form", CLib, "JOHAB", true,
     [](const Case &c) {
         // The counterpart of the entry before: the C library ties 5C to the won sign, the module
         // to the backslash.
         return c.cp == 0x20A9 && c.mine.kind == Kind::NoForm && c.theirs.out == Bytes{0x5C};
     }},
    {"U+327E: the C library writes JOHAB's D9E8", CLib, "JOHAB", true,
     [](const Case &c) {
         return c.cp == 0x327E && c.mine.kind == Kind::NoForm && c.theirs.out == Bytes{0xD9, 0xE8};
     }},
    {"U+0081, U+008D, U+008F, U+0090, U+009D: written to WINDOWS-1252's bytes of the same "
     "value, refused by the peers",
     Both, "WINDOWS-1252", true,
     [](const Case &c) {
         // The cast loses nothing, since the first test limits the code point to five values below
         // 0x100.
         return cp1252_unassigned(c.cp) && c.mine.kind == Kind::Ok &&
                c.mine.out == Bytes{static_cast<unsigned char>(c.cp)} && c.refused(c.theirs);
     }},
    {"U+0080-009F: the C library writes them as single bytes", CLib, "EUC-KR", true,
     [](const Case &c) {
         return c.cp >= 0x80 && c.cp <= 0x9F && c.mine.kind == Kind::NoForm &&
                c.theirs.out == Bytes{static_cast<unsigned char>(c.cp)};
     }},
    {"U+327E: the C library writes A2E8", CLib, "EUC-KR", true,
     [](const Case &c) {
         return c.cp == 0x327E && c.mine.kind == Kind::NoForm && c.theirs.out == Bytes{0xA2, 0xE8};
     }},
    {"U+20A9: the C library writes A3DC, as it does U+FFE6", CLib, "EUC-KR", true,
     [](const Case &c) {
         return c.cp == 0x20A9 && c.mine.kind == Kind::NoForm && c.theirs.out == Bytes{0xA3, 0xDC};
     }},
};

// Sorts every input into alike, explained by a named difference, or unexplained. It fails if
// anything is unexplained and also if a difference selected for this module and peer never occurs.
void compare(const ModuleSpec &m, const char *peer_name, Peer peer,
             const std::vector<Bytes> &inputs, const std::vector<Outcome> &mine,
             const std::vector<Outcome> &theirs) {
    // The loop below indexes all three vectors together; on a mismatch this leaves compare before
    // it can read past the end.
    ASSERT_EQ(theirs.size(), inputs.size()) << peer_name << " answered for too few inputs";
    const Encoding &from = *find_encoding(m.from), &to = *find_encoding(m.to);
    // The legacy side, whichever end of the conversion it is on.
    const Encoding &korean = from.unicode ? to : from;
    std::vector<const Difference *> here;
    // Picks the entries for this peer, direction and legacy side. Source names are searched with a
    // space on both sides, so UCS-2 is not found inside UCS-2LE.
    for (const Difference &d : kDifferences)
        if ((d.peers & peer) && d.unicode_source == from.unicode &&
            // Unnamed, a difference of a legacy source is a Korean one.
            (d.korean == nullptr ? from.unicode || !korean.single_byte
                                 : korean.name == std::string(d.korean)) &&
            (d.sources == nullptr ||
             (" " + std::string(d.sources) + " ").find(" " + std::string(from.name) + " ") !=
                 std::string::npos))
            here.push_back(&d);
    // Runs parallel to here: counts[k] belongs to here[k].
    std::vector<size_t> counts(here.size());
    std::vector<std::string> unexplained;
    size_t agreed = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (same(mine[i], theirs[i])) {
            ++agreed;
            continue;
        }
        Case c{m, from, to, inputs[i], mine[i], theirs[i]};
        // For the BMP the index is the code point, as inputs_for lays it out. The inputs after it
        // share 0x110000, which is enough for predicates that only ask for a value above U+FFFF.
        if (from.unicode) c.cp = i < 0x10000 ? static_cast<uint32_t>(i) : 0x110000;
        size_t k = 0;
        while (k < here.size() && !here[k]->applies(c))
            ++k;
        if (k < here.size()) {
            ++counts[k];
        } else if (unexplained.size() < 30) {
            // Only the first 30 are described. Later ones add a placeholder, so the size of the
            // vector remains the true number for the final check.
            unexplained.push_back(std::string(peer_name) + " [" + hex(inputs[i]) + "]: module " +
                                  show(mine[i]) + ", " + peer_name + " " + show(theirs[i]));
        } else {
            unexplained.push_back("...");
        }
    }
    std::cout << "[ figures  ] " << m.from << "%" << m.to << " vs " << peer_name << ": "
              << inputs.size() << " inputs, " << agreed << " alike\n";
    for (size_t k = 0; k < here.size(); ++k) {
        std::cout << "[ differs  ] " << m.from << "%" << m.to << " | " << peer_name << " | "
                  << here[k]->name << " | " << counts[k] << "\n";
        ::testing::Test::RecordProperty(std::string(peer_name) + ": " + here[k]->name,
                                        static_cast<int>(counts[k]));
        // Keeps the table from going stale: once the module or a peer changes so that a difference
        // disappears, its entry has to be removed.
        EXPECT_GT(counts[k], 0u) << "difference \"" << here[k]->name << "\" no longer occurs";
    }
    for (size_t i = 0; i < unexplained.size() && i < 30; ++i)
        ADD_FAILURE() << unexplained[i];
    EXPECT_EQ(unexplained.size(), 0u) << "differences with " << peer_name << " no name explains";
}

using Differential = PerModule;
INSTANTIATE_PER_MODULE(Differential);

TEST_P(Differential, EveryInputAgainstTheCLibraryAndPython) {
    const ModuleApi &api = module();
    // One vector serves the module and both peers, so that equal indexes mean the same input.
    const std::vector<Bytes> inputs = inputs_for(mod());
    ModuleRunner runner(api);
    ASSERT_TRUE(runner.ok());
    // Computed once and compared twice, first with the C library and then with Python.
    std::vector<Outcome> mine;
    for (const Bytes &x : inputs)
        mine.push_back(runner.run(x));

    std::string error;
    const std::vector<Outcome> lib = c_library(mod(), inputs, error);
    // Stops before compare, which would otherwise report the empty result as too few answers. It
    // also ensures that error is still empty when python receives it.
    ASSERT_TRUE(error.empty()) << error;
    compare(mod(), "C library", CLib, inputs, mine, lib);
    // A failed assertion inside compare only leaves compare, so Python is still asked when the C
    // library's comparison has failed.
    const std::vector<Outcome> py = python(mod(), inputs, error);
    ASSERT_TRUE(error.empty()) << error;
    compare(mod(), "Python", Py, inputs, mine, py);
}

} // namespace
