// The readers and writers of the 32-bit forms and of the sources whose order
// a mark gives, against the peers' own: UTF-32LE and UTF-32BE read and
// written on every code point of the BMP, the first and last of every other
// plane and values above U+10FFFF, against Python's utf-32-le/-be and the C
// library's UTF-32LE/BE; UTF-16 and UTF-32 read from text with a
// little-endian mark, a big-endian mark and none, against Python's
// utf-16/utf-32 and the C library's UTF-16/UTF-32. Every difference is named
// below and counted, each named one must still occur where it is listed, and
// any other fails. What the writers write is read back as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "test_modules.h"

using namespace icvtest;

namespace {

enum class Stop { Ok, Illegal, Incomplete };

// What a reader made of one input: the code points before the stop, where
// it stopped and, for an illegal sequence, how many bytes it took (0: not
// said).
struct Reading {
    std::vector<uint32_t> cps;
    Stop stop = Stop::Ok;
    size_t at = 0;
    size_t len = 0;
    bool operator==(const Reading &o) const {
        return cps == o.cps && stop == o.stop && (stop == Stop::Ok || at == o.at) &&
               (stop != Stop::Illegal || len == 0 || o.len == 0 || len == o.len);
    }
};

std::string show(const Reading &r) {
    std::ostringstream s;
    s << (r.stop == Stop::Ok ? "ok" : r.stop == Stop::Illegal ? "illegal" : "incomplete");
    if (r.stop != Stop::Ok) s << " at " << r.at;
    if (r.len) s << " (" << r.len << " bytes)";
    s << " [" << std::hex;
    for (uint32_t cp : r.cps)
        s << " U+" << cp;
    return s.str() + " ]";
}

// The form's descriptor, from the module that reads it into EUC-KR.
const encoding_desc *descriptor(const char *form) {
    const ModuleSpec *m = find_module(form, "EUC-KR");
    if (m == nullptr) {
        ADD_FAILURE() << "no module " << form << "%EUC-KR";
        abort();
    }
    return load(*m).from_desc;
}

Reading ours(const encoding_desc *d, const Bytes &x) {
    iconv_state st{};
    void *udata = nullptr;
    if (d->init_udata && d->init_udata(&udata) <= 0) abort();
    st.from_enc_udata = udata;
    Reading r;
    for (size_t pos = 0; pos < x.size();) {
        unsigned inc = 0;
        st.error = 0;
        const int n = d->read_char(&st, x.data() + pos, x.size() - pos, &inc);
        if (st.error != 0) {
            r.stop = st.error == EINVAL ? Stop::Incomplete : Stop::Illegal;
            r.at = pos;
            r.len = st.error == EILSEQ ? static_cast<size_t>(n) : 0;
            break;
        }
        if (inc != ICV_INC_NONE) {
            unsigned ucs4[4];
            size_t len = 0;
            d->inc_to_ucs4(ucs4, &len, inc);
            r.cps.push_back(ucs4[0]);
        }
        pos += static_cast<size_t>(n);
    }
    std::free(udata);
    return r;
}

// What the form's writer makes of one code point; empty when it has no form.
Bytes ours_written(const encoding_desc *d, uint32_t cp) {
    unsigned inc = 0;
    if (d->ucs4_to_inc(&inc, &cp, 4) != 4) return {};
    iconv_state st{};
    void *udata = nullptr;
    if (d->init_udata && d->init_udata(&udata) <= 0) abort();
    st.to_enc_udata = udata;
    unsigned char out[16];
    const int n = d->output_char(&st, inc, out, sizeof out);
    std::free(udata);
    return n > 0 ? Bytes(out, out + n) : Bytes{};
}

// The C library read into UCS-4LE, one input at a time. Where the order
// comes from a mark each input gets a handle of its own: a reset of the
// C library's handle keeps the order an earlier input's mark gave.
std::vector<Reading> c_library_read(const char *name, const std::vector<Bytes> &inputs,
                                    bool fresh = false) {
    std::vector<Reading> all;
    iconv_t cd = iconv_open("UCS-4LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "the C library has no " << name << " reader";
        return all;
    }
    for (const Bytes &x : inputs) {
        if (fresh) {
            iconv_close(cd);
            cd = iconv_open("UCS-4LE", name);
        }
        Bytes out;
        size_t consumed = 0;
        const int err = libc_call(cd, x, consumed, out);
        Reading r;
        for (size_t i = 0; i + 3 < out.size(); i += 4)
            r.cps.push_back(static_cast<uint32_t>(out[i] | out[i + 1] << 8 | out[i + 2] << 16 |
                                                  out[i + 3] << 24));
        if (err != 0) {
            r.stop = err == EINVAL ? Stop::Incomplete : Stop::Illegal;
            r.at = consumed;
        }
        all.push_back(r);
    }
    iconv_close(cd);
    return all;
}

std::vector<Bytes> c_library_write(const char *name, const std::vector<uint32_t> &cps) {
    std::vector<Bytes> all;
    iconv_t cd = iconv_open(name, "UCS-4LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "the C library has no " << name << " writer";
        return all;
    }
    for (uint32_t cp : cps) {
        const Bytes x = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                         static_cast<unsigned char>(cp >> 16),
                         static_cast<unsigned char>(cp >> 24)};
        Bytes out;
        size_t consumed = 0;
        all.push_back(libc_call(cd, x, consumed, out) == 0 ? out : Bytes{});
    }
    iconv_close(cd);
    return all;
}

std::vector<uint32_t> points(const std::string &s) {
    std::vector<uint32_t> v;
    if (s == "-") return v;
    std::istringstream in(s);
    std::string p;
    while (std::getline(in, p, ','))
        v.push_back(static_cast<uint32_t>(std::stoul(p, nullptr, 16)));
    return v;
}

// Runs unicode_oracle.py on one line per input; its lines back.
std::vector<std::string> python_lines(const char *mode, const char *codec,
                                      const std::vector<std::string> &lines) {
    std::vector<std::string> all;
    char path[] = "/tmp/icvkit-unicode-oracle-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a temporary file";
        return all;
    }
    close(fd);
    {
        std::ofstream f(path);
        for (const std::string &l : lines)
            f << l << '\n';
    }
    const std::string cmd = std::string("'") + ICVKIT_PYTHON3 + "' '" + ICVKIT_PROOF_DIR +
                            "/unicode_oracle.py' " + mode + " " + codec + " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        unlink(path);
        return all;
    }
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        all.push_back(l);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    unlink(path);
    return all;
}

std::vector<Reading> python_read(const char *codec, const std::vector<Bytes> &inputs) {
    std::vector<std::string> lines;
    for (const Bytes &x : inputs) {
        std::string h = hex(x, x.size());
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        lines.push_back(h);
    }
    std::vector<Reading> all;
    for (const std::string &l : python_lines("decode", codec, lines)) {
        std::istringstream in(l);
        std::string status, cps;
        Reading r;
        in >> status;
        if (status == "O") {
            in >> cps;
        } else if (status == "S") {
            size_t end = 0;
            in >> r.at >> end >> cps;
            r.stop = Stop::Illegal;
            r.len = end - r.at;
        } else {
            in >> r.at >> cps;
            r.stop = Stop::Incomplete;
        }
        r.cps = points(cps);
        all.push_back(r);
    }
    return all;
}

std::vector<Bytes> python_write(const char *codec, const std::vector<uint32_t> &cps) {
    std::vector<std::string> lines;
    char buf[16];
    for (uint32_t cp : cps) {
        std::snprintf(buf, sizeof buf, "%X", cp);
        lines.push_back(buf);
    }
    std::vector<Bytes> all;
    for (const std::string &l : python_lines("encode", codec, lines)) {
        Bytes b;
        if (l.size() > 2 && l[0] == 'O')
            for (size_t i = 2; i + 1 < l.size(); i += 2)
                b.push_back(static_cast<unsigned char>(std::stoul(l.substr(i, 2), nullptr, 16)));
        all.push_back(b);
    }
    return all;
}

// --- The inputs -----------------------------------------------------------------

// Every code point of the BMP, the first and last of every other plane, and
// (for the 32-bit forms) values no form holds.
std::vector<uint32_t> values(bool above) {
    std::vector<uint32_t> v;
    for (uint32_t cp = 0; cp < 0x10000; ++cp)
        v.push_back(cp);
    for (uint32_t plane = 1; plane <= 16; ++plane) {
        v.push_back(plane << 16);
        v.push_back(plane << 16 | 0xFFFF);
    }
    if (above)
        for (uint32_t x : {0x110000u, 0x1FFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
            v.push_back(x);
    return v;
}

Bytes unit(uint32_t v, size_t width, bool little) {
    Bytes b;
    for (size_t i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * (little ? i : width - 1 - i))));
    return b;
}

// v in the form, a surrogate pair beyond the BMP in the 16-bit one.
Bytes form_of(uint32_t v, size_t width, bool little) {
    if (width == 4 || v < 0x10000) return unit(v, width, little);
    return cat(unit(0xD800 + ((v - 0x10000) >> 10), 2, little),
               unit(0xDC00 + ((v - 0x10000) & 0x3FF), 2, little));
}

// --- The named differences ---------------------------------------------------

enum Peer { CLib = 1, Py = 2, Both = 3 };
enum class Lead { None, Little, Big }; // what comes before the value

struct Case {
    uint32_t v; // the value the input holds after its lead, if any
    Lead lead;  // (Lead::None with no value: the input is a mark alone)
    const Reading &mine, &theirs;
    const Reading *as_le; // what the peer's little-endian form reads of the same bytes
    const Reading *as_be; // and its big-endian form
    bool mine_wrote(std::initializer_list<uint32_t> cps) const {
        return mine.stop == Stop::Ok && mine.cps == std::vector<uint32_t>(cps);
    }
    bool theirs_wrote(std::initializer_list<uint32_t> cps) const {
        return theirs.stop == Stop::Ok && theirs.cps == std::vector<uint32_t>(cps);
    }
};

struct Difference {
    const char *name;
    int peers;
    const char *runs; // the comparisons it belongs to, and must occur in
    bool (*applies)(const Case &c);
};

bool noncharacter(uint32_t v) {
    return v == 0xFFFE || v == 0xFFFF;
}

const Difference kDifferences[] = {
    {"U+FEFF: a mark, skipped here; a character for the peer", Both,
     "UTF-32LE UTF-32BE UTF-16/little UTF-16/big UTF-32/little UTF-32/big UTF-16/none-as-BE "
     "UTF-32/none-as-BE",
     [](const Case &c) { return c.v == 0xFEFF && c.mine_wrote({}) && c.theirs_wrote({0xFEFF}); }},
    {"U+FFFE, U+FFFF: illegal here, characters for the peer", Both,
     "UTF-32LE UTF-32BE UTF-16/little UTF-16/big UTF-32/little UTF-32/big UTF-16/none-as-BE "
     "UTF-32/none-as-BE UTF-16/none",
     [](const Case &c) {
         return noncharacter(c.v) && c.mine.stop == Stop::Illegal && c.mine.cps.empty() &&
                c.theirs_wrote({c.v});
     }},
    {"FF FE first: a little-endian mark here, U+FFFE for the peer's big-endian form", Both,
     "UTF-16/none-as-BE",
     [](const Case &c) {
         return c.lead == Lead::None && c.v == 0xFFFE && c.mine_wrote({}) &&
                c.theirs_wrote({0xFFFE});
     }},
    {"no mark: big-endian here, the machine's order (little-endian) for the peer", Both,
     "UTF-16/none UTF-32/none",
     [](const Case &c) {
         return c.lead == Lead::None && c.as_le && c.as_be && c.theirs == *c.as_le &&
                !(c.theirs == *c.as_be);
     }},
};

void compare(const std::string &run, const char *peer_name, Peer peer,
             const std::vector<uint32_t> &vals, const std::vector<Lead> &leads,
             const std::vector<Reading> &mine, const std::vector<Reading> &theirs,
             const std::vector<Reading> *as_le = nullptr,
             const std::vector<Reading> *as_be = nullptr) {
    ASSERT_EQ(theirs.size(), mine.size()) << peer_name << " answered for too few inputs";
    std::vector<const Difference *> here;
    for (const Difference &d : kDifferences) {
        std::istringstream runs(d.runs);
        std::string r;
        bool listed = false;
        while (runs >> r)
            listed = listed || r == run;
        if ((d.peers & peer) && listed) here.push_back(&d);
    }
    std::vector<size_t> counts(here.size());
    std::vector<std::string> unexplained;
    size_t agreed = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] == theirs[i]) {
            ++agreed;
            continue;
        }
        const Case c{vals[i],
                     leads[i],
                     mine[i],
                     theirs[i],
                     as_le ? &(*as_le)[i] : nullptr,
                     as_be ? &(*as_be)[i] : nullptr};
        size_t k = 0;
        while (k < here.size() && !here[k]->applies(c))
            ++k;
        if (k < here.size()) {
            ++counts[k];
        } else if (unexplained.size() < 20) {
            std::ostringstream s;
            s << run << " vs " << peer_name << " [value " << std::hex << vals[i] << "]: ours "
              << show(mine[i]) << ", theirs " << show(theirs[i]);
            unexplained.push_back(s.str());
        }
    }
    std::cout << "[ figures  ] " << run << " vs " << peer_name << ": " << mine.size() << " inputs, "
              << agreed << " alike\n";
    for (size_t k = 0; k < here.size(); ++k) {
        std::cout << "[ differs  ] " << run << " | " << peer_name << " | " << here[k]->name << " | "
                  << counts[k] << "\n";
        ::testing::Test::RecordProperty(run + ", " + peer_name + ": " + here[k]->name,
                                        static_cast<int>(counts[k]));
        EXPECT_GT(counts[k], 0u) << run << ": difference \"" << here[k]->name
                                 << "\" no longer occurs";
    }
    for (const std::string &u : unexplained)
        ADD_FAILURE() << u;
}

// --- The fixed orders ------------------------------------------------------------

struct Fixed {
    const char *name, *python, *libc;
    bool little;
};

const Fixed kFixed[] = {{"UTF-32LE", "utf-32-le", "UTF-32LE", true},
                        {"UTF-32BE", "utf-32-be", "UTF-32BE", false}};

TEST(UnicodeForms, Utf32ReadsEveryValueAsThePeers) {
    for (const Fixed &f : kFixed) {
        SCOPED_TRACE(f.name);
        const encoding_desc *d = descriptor(f.name);
        std::vector<uint32_t> vals = values(true);
        std::vector<Bytes> inputs;
        for (uint32_t v : vals)
            inputs.push_back(unit(v, 4, f.little));
        // A unit cut short at the end, one to three bytes of it.
        for (size_t n = 1; n < 4; ++n) {
            inputs.push_back(Bytes(n, 0));
            vals.push_back(0x110000);
        }
        std::vector<Reading> mine;
        for (const Bytes &x : inputs)
            mine.push_back(ours(d, x));
        const std::vector<Lead> leads(inputs.size(), Lead::None);
        compare(f.name, "C library", CLib, vals, leads, mine, c_library_read(f.libc, inputs));
        compare(f.name, "Python", Py, vals, leads, mine, python_read(f.python, inputs));
    }
}

TEST(UnicodeForms, Utf32WritesEveryScalarAsThePeersAndReadsItBack) {
    for (const Fixed &f : kFixed) {
        SCOPED_TRACE(f.name);
        const encoding_desc *d = descriptor(f.name);
        const std::vector<uint32_t> vals = values(false);
        std::vector<Bytes> mine;
        size_t back = 0;
        for (uint32_t v : vals) {
            mine.push_back(ours_written(d, v));
            if (mine.back().empty()) continue;
            // Read back: the value itself, U+FEFF a mark.
            const Reading r = ours(d, mine.back());
            if (v == 0xFEFF ? r.stop == Stop::Ok && r.cps.empty()
                            : r == Reading{{v}, Stop::Ok, 0, 0})
                ++back;
            else
                ADD_FAILURE() << std::hex << v << " read back as " << show(r);
        }
        const size_t written = static_cast<size_t>(
            std::count_if(mine.begin(), mine.end(), [](const Bytes &b) { return !b.empty(); }));
        EXPECT_EQ(back, written);
        for (Peer peer : {CLib, Py}) {
            const char *peer_name = peer == CLib ? "C library" : "Python";
            const std::vector<Bytes> theirs =
                peer == CLib ? c_library_write(f.libc, vals) : python_write(f.python, vals);
            ASSERT_EQ(theirs.size(), vals.size());
            size_t agreed = 0, noncharacters = 0;
            for (size_t i = 0; i < vals.size(); ++i) {
                if (mine[i] == theirs[i]) {
                    ++agreed;
                } else if (noncharacter(vals[i]) && mine[i].empty() &&
                           theirs[i] == unit(vals[i], 4, f.little)) {
                    ++noncharacters;
                } else {
                    ADD_FAILURE() << f.name << " vs " << peer_name << " writing " << std::hex
                                  << vals[i] << ": ours [" << hex(mine[i]) << "], theirs ["
                                  << hex(theirs[i]) << "]";
                }
            }
            std::cout << "[ figures  ] " << f.name << " written vs " << peer_name << ": "
                      << vals.size() << " code points, " << agreed << " alike\n"
                      << "[ differs  ] " << f.name << " written | " << peer_name
                      << " | U+FFFE, U+FFFF: no form here, written by the peer | " << noncharacters
                      << "\n";
            EXPECT_EQ(noncharacters, 2u) << peer_name;
        }
    }
}

// --- The order from a mark ---------------------------------------------------------

struct Marked {
    const char *name;
    size_t width;
    const char *python, *python_le, *python_be;
    const char *libc, *libc_le, *libc_be;
};

const Marked kMarked[] = {
    {"UTF-16", 2, "utf-16", "utf-16-le", "utf-16-be", "UTF-16", "UTF-16LE", "UTF-16BE"},
    {"UTF-32", 4, "utf-32", "utf-32-le", "utf-32-be", "UTF-32", "UTF-32LE", "UTF-32BE"},
};

TEST(UnicodeForms, MarkedSourcesReadAsThePeersWithAMarkOfEitherOrderAndWithout) {
    for (const Marked &m : kMarked) {
        SCOPED_TRACE(m.name);
        const encoding_desc *d = descriptor(m.name);
        const std::vector<uint32_t> base = values(false);
        for (Lead lead : {Lead::Little, Lead::Big, Lead::None}) {
            const bool little = lead == Lead::Little;
            std::vector<uint32_t> vals;
            std::vector<Bytes> inputs;
            for (uint32_t v : base) {
                const Bytes text = form_of(v, m.width, little);
                inputs.push_back(lead == Lead::None ? text
                                                    : cat(unit(0xFEFF, m.width, little), text));
                vals.push_back(v);
            }
            if (lead != Lead::None) { // the mark alone
                inputs.push_back(unit(0xFEFF, m.width, little));
                vals.push_back(0x110000);
            }
            std::vector<Reading> mine;
            for (const Bytes &x : inputs)
                mine.push_back(ours(d, x));
            std::string run = m.name;
            run += lead == Lead::Little ? "/little" : lead == Lead::Big ? "/big" : "/none";
            const std::vector<Lead> leads(inputs.size(), lead);
            if (lead != Lead::None) {
                compare(run, "C library", CLib, vals, leads, mine,
                        c_library_read(m.libc, inputs, true));
                compare(run, "Python", Py, vals, leads, mine, python_read(m.python, inputs));
                continue;
            }
            // Without a mark: against the peers' own reading of it, and
            // against their big-endian forms.
            const std::vector<Reading> c_le = c_library_read(m.libc_le, inputs),
                                       c_be = c_library_read(m.libc_be, inputs);
            compare(run, "C library", CLib, vals, leads, mine, c_library_read(m.libc, inputs, true),
                    &c_le, &c_be);
            const std::string as_be = run + "-as-BE";
            compare(as_be, "C library", CLib, vals, leads, mine, c_be);
            const std::vector<Reading> py_le = python_read(m.python_le, inputs),
                                       py_be = python_read(m.python_be, inputs);
            compare(run, "Python", Py, vals, leads, mine, python_read(m.python, inputs), &py_le,
                    &py_be);
            compare(as_be, "Python", Py, vals, leads, mine, py_be);
        }
    }
}

// After a little-endian mark the whole input is read little-endian, over
// calls, cuts and steps over illegal bytes: the module with its kernel and
// the loop alone leave the same transcript, and neither stops inside a
// character of that order. Resets come only at the start here, so the one
// mark decides for all.
TEST(UnicodeForms, KernelAfterALittleEndianMarkReadsAsTheLoop) {
    for (const char *form : {"UTF-16", "UCS-2"}) {
        for (const char *to : {"EUC-KR", "CP949"}) {
            SCOPED_TRACE(std::string(form) + "%" + to);
            const ModuleSpec *m = find_module(form, to);
            ASSERT_NE(m, nullptr);
            const ModuleApi &kernel = load(*m), &loop = load(*m, m->nofast);
            const Encoding &twin = *find_encoding(kernel.from->little_twin);
            Rng r(0x4C45 + (to[0] == 'C'));
            for (int rep = 0; rep < 100; ++rep) {
                Scenario sc;
                sc.input = cat(twin.of(0xFEFF), random_input(twin, r, 40));
                sc.flags = kPolicyBits[r.below(std::size(kPolicyBits))];
                sc.chunks = random_chunks(r, sc.input.size(), 1 + r.below(40));
                sc.rooms = random_rooms(r, 64, 1 + r.below(80));
                sc.skip_illegal = true;
                const Transcript k = run_scenario(kernel, sc), l = run_scenario(loop, sc);
                ASSERT_EQ(k.violation, "") << describe(sc);
                ASSERT_EQ(l.violation, "") << describe(sc);
                ASSERT_EQ(compare_calls(k, l), "") << describe(sc);
            }
        }
    }
}

} // namespace
