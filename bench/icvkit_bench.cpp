// Throughput of EUC-KR -> UCS-2LE side by side, in one run: the module through
// _icv_iconv (flags 0, CVF_ILLEGAL_HEX, CVF_ILLEGAL_UNHEX), the module built
// without its bulk kernel, the C library's iconv(3) and ICU's ucnv_toUChars.
// Inputs: the files named on the command line plus generated ASCII-only,
// Hangul-only and Hanja-only text of 1 MiB. Small strings: _icv_iconvstr
// against iconv_open + iconv + iconv_close on 64 bytes.
//
// usage: icvkit_bench [benchmark flags] [--module=PATH] [--module-nofast=PATH] [FILE...]
//
// Every row's MB/s is the median over the repetitions; the closing table gives
// each row as a ratio to the C library and to ICU from the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "icvkit/icv_module.h"

namespace {

// One dlopen'ed module and the four entry points the benchmarks call through. The library stays
// loaded for the rest of the process, so the pointers remain valid for the registered benchmarks,
// which hold only the address of this struct.
struct module_api {
    std::string path;
    void *lib = nullptr;
    void *(*open_attr)(int, void *) = nullptr;
    void (*close)(void *) = nullptr;
    size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;

    // True only when the library opens and all four symbols resolve. A failed dlopen prints its
    // reason, while a missing symbol is reported through the return value alone.
    bool load(const std::string &file) {
        path = file;
        // RTLD_NOW makes unresolved symbols fail here and not in the middle of a timed run.
        // RTLD_LOCAL keeps the identically named _icv_ symbols of the two modules apart.
        lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            fprintf(stderr, "icvkit_bench: %s\n", dlerror());
            return false;
        }
        open_attr = (void *(*)(int, void *))dlsym(lib, "_icv_open_attr");
        close = (void (*)(void *))dlsym(lib, "_icv_close");
        iconv =
            (size_t(*)(void *, const char **, size_t *, char **, size_t *))dlsym(lib, "_icv_iconv");
        iconvstr =
            (size_t(*)(const char *, size_t *, char *, size_t *, int))dlsym(lib, "_icv_iconvstr");
        return open_attr && close && iconv && iconvstr;
    }
};

struct input {
    std::string name;
    std::string bytes;
};

// Deterministic generators (xorshift), so runs compare.
struct rng {
    // Must start nonzero: xorshift maps zero to zero and would then repeat it forever.
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 32);
    }
    // Yields 0 to n - 1, and n must not be zero. The modulo bias is negligible for the small
    // ranges used here.
    unsigned below(unsigned n) { return next() % n; }
};

constexpr size_t MIB = 1 << 20;

std::string gen_ascii() {
    rng r{0x9E3779B97F4A7C15ull};
    std::string s;
    while (s.size() < MIB) {
        // Words are 1 to 9 letters long.
        const unsigned len = 1 + r.below(9);
        for (unsigned i = 0; i < len; i++)
            s += (char)('a' + r.below(26));
        // Of the 16 values, one gives a newline, one a comma, one a full stop and the other 13 a
        // space.
        const unsigned p = r.below(16);
        s += p == 0 ? '\n' : p == 1 ? ',' : p == 2 ? '.' : ' ';
    }
    // The last word can run past the limit. ASCII may be cut at any byte, so trimming leaves no
    // broken character.
    s.resize(MIB);
    return s;
}

// Two-byte characters from rows [lead_lo, lead_hi], every cell of which has a value.
std::string gen_pairs(unsigned lead_lo, unsigned lead_hi, uint64_t seed) {
    rng r{seed};
    std::string s;
    // Each pass adds two bytes and MIB is even, so the text ends at exactly 1 MiB on a whole
    // character and needs no trimming.
    while (s.size() < MIB) {
        // Both bounds are inclusive: 0xB0 to 0xC8 gives below(25), so the lead is 0xB0 plus 0 to
        // 24. The trail byte has 94 values, 0xA1 to 0xFE.
        s += (char)(lead_lo + r.below(lead_hi - lead_lo + 1));
        s += (char)(0xA1 + r.below(94));
    }
    return s;
}

// ok tells whether the file opened and is set before reading, so an empty file counts as read and
// gives an empty string.
std::string read_file(const std::string &path, bool *ok) {
    std::ifstream f(path, std::ios::binary);
    *ok = (bool)f;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// --- the converters, each a whole-buffer conversion into out -------------

bool module_convert(const module_api &m, void *cd, const std::string &in, std::string &out,
                    size_t *written) {
    // The call with null buffers is iconv's way to put a descriptor back in its initial state. The
    // same cd serves every iteration, so no pass may inherit state from the one before.
    m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    const size_t r = m.iconv(cd, &ip, &il, &op, &ol);
    *written = out.size() - ol;
    // Input left over counts as a failure too, otherwise a converter that stopped early would look
    // fast. The byte count in written is set either way.
    return r != ICV_FAILURE && il == 0;
}

// The same steps as module_convert, so both rows time equal work. The const_cast is there only
// because iconv takes a char ** for input it does not modify.
bool libc_convert(iconv_t cd, const std::string &in, std::string &out, size_t *written) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    *written = out.size() - ol;
    return r != (size_t)-1 && il == 0;
}

// ucnv_toUChars resets the converter itself, so no separate reset call is needed. It returns a
// count of UChars, doubled here to compare with the byte counts of the other converters. ICU's
// default callback substitutes invalid input, so success does not prove that the text was valid.
bool icu_convert(UConverter *cnv, const std::string &in, std::vector<UChar> &out, size_t *written) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toUChars(cnv, out.data(), (int32_t)out.size(), in.data(), (int32_t)in.size(), &err);
    *written = (size_t)n * 2;
    return U_SUCCESS(err);
}

// --- benchmark bodies ---------------------------------------------------

void bm_module(benchmark::State &state, const module_api *m, int flags, const input *in) {
    // Opening and closing stay outside the loop, so only the conversion is timed.
    void *cd = m->open_attr(flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) {
        state.SkipWithError("_icv_open_attr failed");
        return;
    }
    // An ASCII byte becomes two output bytes, and a two-byte character also becomes two, so twice
    // the input is the worst case for valid text. The 16 bytes are slack.
    std::string out(in->bytes.size() * 2 + 16, '\0');
    size_t written = 0;
    for (auto _ : state) {
        if (!module_convert(*m, cd, in->bytes, out, &written)) {
            state.SkipWithError("_icv_iconv failed");
            break;
        }
        // Together these two calls make the compiler treat the output as read, so it cannot drop
        // the stores being timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    m->close(cd);
    // The rate counts input bytes, not output, which makes the rows of one input directly
    // comparable.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in->bytes.size());
}

void bm_libc(benchmark::State &state, const input *in) {
    iconv_t cd = iconv_open("UCS-2LE", "EUC-KR");
    if (cd == (iconv_t)-1) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(in->bytes.size() * 2 + 16, '\0');
    size_t written = 0;
    for (auto _ : state) {
        if (!libc_convert(cd, in->bytes, out, &written)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in->bytes.size());
}

void bm_icu(benchmark::State &state, const input *in) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("EUC-KR", &err);
    if (U_FAILURE(err)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    // Counted in UChars, not bytes: one input byte gives at most one UChar here.
    std::vector<UChar> out(in->bytes.size() + 16);
    size_t written = 0;
    for (auto _ : state) {
        if (!icu_convert(cnv, in->bytes, out, &written)) {
            state.SkipWithError("ucnv_toUChars failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ucnv_close(cnv);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in->bytes.size());
}

// Times the one-call string conversion, which needs no handle. Both lengths are set afresh in each
// pass because the call updates them.
void bm_str_module(benchmark::State &state, const module_api *m, const input *in) {
    char out[256];
    for (auto _ : state) {
        size_t il = in->bytes.size(), ol = sizeof out;
        if (m->iconvstr(in->bytes.data(), &il, out, &ol, 0) == ICV_FAILURE || il != 0) {
            state.SkipWithError("_icv_iconvstr failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in->bytes.size());
}

// Opens and closes the descriptor inside the loop on purpose: the row measures the full cost of a
// single short conversion, the counterpart of bm_str_module.
void bm_str_libc(benchmark::State &state, const input *in) {
    char out[256];
    for (auto _ : state) {
        iconv_t cd = iconv_open("UCS-2LE", "EUC-KR");
        if (cd == (iconv_t)-1) {
            state.SkipWithError("iconv_open failed");
            break;
        }
        char *ip = const_cast<char *>(in->bytes.data());
        char *op = out;
        size_t il = in->bytes.size(), ol = sizeof out;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        // Closed before the result is checked, so the failure path does not leak the descriptor.
        iconv_close(cd);
        if (r == (size_t)-1 || il != 0) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in->bytes.size());
}

// --- closing table --------------------------------------------------------

// Forwards to the console and keeps each row's median MB/s (or the single
// run's, without repetitions).
class summary_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const auto c = r.counters.find("bytes_per_second");
            if (c == r.counters.end()) continue;
            // The registered name without the suffixes the library adds for repetitions and other
            // settings, so single runs and their aggregates land on the same row.
            const std::string row = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                // The mean, standard deviation and other aggregates are skipped; taking them would
                // overwrite the median.
                if (r.aggregate_name != "median") continue;
                median_[row] = c->second.value / 1e6;
            } else {
                samples_[row].push_back(c->second.value / 1e6);
            }
            // Keeps the order in which rows are reported, which the sorted maps lose. Comparing
            // with the last entry alone relies on the runs of a row arriving together.
            if (order_.empty() || order_.back() != row) order_.push_back(row);
        }
    }

    // Rows are "<input>/<converter>".
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Filled completely before any row is printed, because a row's ratio may need a figure
        // that comes later: the ICU row is registered last for each input.
        std::map<std::string, double> mbps;
        for (const std::string &row : order_)
            mbps[row] = median_of(row);
        FILE *o = stdout;
        fprintf(o, "\nMedians of this run (MB/s of input; ratios to the C library and ICU in "
                   "the same run)\n\n");
        fprintf(o, "| input | converter | MB/s | x C library | x ICU |\n");
        fprintf(o, "|---|---|---:|---:|---:|\n");
        for (const std::string &row : order_) {
            const size_t slash = row.rfind('/');
            const std::string in = row.substr(0, slash), conv = row.substr(slash + 1);
            const double v = mbps[row];
            const auto libc = mbps.find(in + "/libc"), icu = mbps.find(in + "/icu");
            const auto libc_str = mbps.find(in + "/libc_open_iconv_close");
            // Zero means there is no C library row to compare with, and the ratio cell stays
            // blank. The 64-byte input has no "/libc" row, so its base is the open, convert and
            // close row. A ratio above 1 means faster than the base: 900 against 300 MB/s prints
            // 3.00.
            double base = 0;
            if (libc != mbps.end()) base = libc->second;
            if (libc_str != mbps.end()) base = libc_str->second;
            fprintf(o, "| %s | %s | %.1f | ", in.c_str(), conv.c_str(), v);
            if (base > 0) fprintf(o, "%.2f", v / base);
            fprintf(o, " | ");
            if (icu != mbps.end() && icu->second > 0) fprintf(o, "%.2f", v / icu->second);
            fprintf(o, " |\n");
        }
        fflush(o);
    }

  private:
    // Prefers the median computed by the library and falls back to the single samples when there
    // was no aggregate. It sorts a copy, so the stored samples keep their order.
    double median_of(const std::string &row) {
        const auto m = median_.find(row);
        if (m != median_.end()) return m->second;
        std::vector<double> v = samples_[row];
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        // An even count averages the middle two: 10, 20, 30 and 40 give 25.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> median_;
};

// All converters must agree on every input before anything is timed.
bool outputs_agree(const module_api &m, const module_api *nofast, const input &in) {
    std::string ref(in.bytes.size() * 2 + 16, '\0');
    size_t ref_len = 0;
    iconv_t lc = iconv_open("UCS-2LE", "EUC-KR");
    // The C library's output is the reference for all other converters. The && keeps an invalid
    // descriptor from reaching iconv.
    const bool libc_ok = lc != (iconv_t)-1 && libc_convert(lc, in.bytes, ref, &ref_len);
    if (lc != (iconv_t)-1) iconv_close(lc);
    if (!libc_ok) {
        fprintf(stderr, "icvkit_bench: the C library cannot convert all of %s\n", in.name.c_str());
        return false;
    }
    bool ok = true;
    struct variant {
        const module_api *m;
        int flags;
        const char *what;
    };
    // The flags concern illegal input, so on text the C library converts completely each variant
    // must give the same bytes.
    const variant variants[] = {{&m, 0, "flags 0"},
                                {&m, CVF_ILLEGAL_HEX, "CVF_ILLEGAL_HEX"},
                                {&m, CVF_ILLEGAL_UNHEX, "CVF_ILLEGAL_UNHEX"},
                                {nofast, 0, "without the kernel"}};
    for (const variant &v : variants) {
        // The module without the kernel is optional, and its pointer is null when it was not
        // loaded.
        if (v.m == nullptr) continue;
        void *cd = v.m->open_attr(v.flags, nullptr);
        std::string out(ref.size(), '\0');
        size_t len = 0;
        const bool conv_ok =
            cd != ICV_INVALID_HANDLE && module_convert(*v.m, cd, in.bytes, out, &len);
        if (cd != ICV_INVALID_HANDLE) v.m->close(cd);
        // Lengths are compared first, so memcmp runs only over bytes that both sides wrote. A
        // mismatch does not end the loop, so one run reports every variant that differs.
        if (!conv_ok || len != ref_len || memcmp(out.data(), ref.data(), len) != 0) {
            fprintf(stderr, "icvkit_bench: module (%s) output differs from the C library on %s\n",
                    v.what, in.name.c_str());
            ok = false;
        }
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("EUC-KR", &err);
    std::vector<UChar> u(in.bytes.size() + 16);
    size_t ulen = 0;
    // A difference in ICU is only noted and leaves ok alone, since its mapping table may differ
    // from the C library's. UChars are in host byte order, so the byte comparison with UCS-2LE
    // presumes a little-endian machine.
    if (U_FAILURE(err) || !icu_convert(cnv, in.bytes, u, &ulen) || ulen != ref_len ||
        memcmp(u.data(), ref.data(), ulen) != 0)
        fprintf(stderr, "icvkit_bench: note: ICU's output differs from the C library on %s\n",
                in.name.c_str());
    if (cnv) ucnv_close(cnv);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    // Takes the benchmark library's own flags out of argv. It has to run before the loop below,
    // which rejects any remaining "--" option it does not know.
    benchmark::Initialize(&argc, argv);
    std::string module_path = ICVKIT_BENCH_MODULE;
    std::string nofast_path = ICVKIT_BENCH_MODULE_NOFAST;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // rfind with position 0 is a prefix test. The 9 and 16 passed to substr are the lengths of
        // the two prefixes, up to and including the equals sign.
        if (a.rfind("--module=", 0) == 0)
            module_path = a.substr(9);
        else if (a.rfind("--module-nofast=", 0) == 0)
            nofast_path = a.substr(16);
        else if (a.rfind("--", 0) == 0) {
            fprintf(stderr, "icvkit_bench: unknown option %s\n", a.c_str());
            return 2;
        } else
            files.push_back(a);
    }

    // Both must outlive RunSpecifiedBenchmarks, because the registered benchmarks keep their
    // addresses.
    module_api m, nofast_m;
    if (!m.load(module_path)) return 1;
    const module_api *nofast = nullptr;
    // An empty path or a failed load leaves nofast null, which drops its check and its rows but
    // does not end the run.
    if (!nofast_path.empty() && nofast_m.load(nofast_path)) nofast = &nofast_m;

    // Stable addresses: the benchmarks keep pointers to these.
    std::vector<std::unique_ptr<input>> inputs;
    for (const std::string &f : files) {
        bool ok = false;
        std::string bytes = read_file(f, &ok);
        if (!ok) {
            fprintf(stderr, "icvkit_bench: cannot read %s\n", f.c_str());
            return 1;
        }
        // Only the part after the last slash becomes the name, since row names use a slash to
        // separate input from converter.
        const size_t slash = f.rfind('/');
        inputs.push_back(std::make_unique<input>(
            input{slash == std::string::npos ? f : f.substr(slash + 1), std::move(bytes)}));
    }
    inputs.push_back(std::make_unique<input>(input{"ascii-1MiB", gen_ascii()}));
    inputs.push_back(std::make_unique<input>(input{"hangul-1MiB", gen_pairs(0xB0, 0xC8, 7)}));
    inputs.push_back(std::make_unique<input>(input{"hanja-1MiB", gen_pairs(0xCA, 0xFD, 11)}));

    // 64 bytes of mixed text: words of three syllables and a space, one newline.
    std::string str64;
    {
        const std::string syl = gen_pairs(0xB0, 0xC8, 5);
        // Each word takes 6 bytes, three whole characters, plus a space: 9 words of 7 bytes make
        // 63, and the newline brings the total to 64.
        for (size_t w = 0; w < 9; w++)
            str64 += syl.substr(w * 6, 6) + " ";
        str64 += "\n";
    }
    inputs.push_back(std::make_unique<input>(input{"str64", str64}));
    // Points at the string object itself, not into the vector. It marks the input that gets the
    // small-string benchmarks and is skipped by the whole-buffer ones.
    const input *str_in = inputs.back().get();

    bool agree = true;
    // outputs_agree stands on the left of && so that it still runs after an earlier failure, and
    // all inputs get checked before the exit.
    for (const auto &in : inputs)
        agree = outputs_agree(m, nofast, *in) && agree;
    if (!agree) return 1;

    for (const auto &up : inputs) {
        const input *in = up.get();
        if (in == str_in) continue;
        benchmark::RegisterBenchmark((in->name + "/libc").c_str(), bm_libc, in);
        benchmark::RegisterBenchmark((in->name + "/icvkit").c_str(), bm_module, &m, 0, in);
        benchmark::RegisterBenchmark((in->name + "/icvkit_ILLEGAL_HEX").c_str(), bm_module, &m,
                                     CVF_ILLEGAL_HEX, in);
        benchmark::RegisterBenchmark((in->name + "/icvkit_ILLEGAL_UNHEX").c_str(), bm_module, &m,
                                     CVF_ILLEGAL_UNHEX, in);
        if (nofast)
            benchmark::RegisterBenchmark((in->name + "/icvkit_without_kernel").c_str(), bm_module,
                                         nofast, 0, in);
        benchmark::RegisterBenchmark((in->name + "/icu").c_str(), bm_icu, in);
    }
    // The part after the slash must match the name Finalize looks up, or the str64 rows lose their
    // C library ratio.
    benchmark::RegisterBenchmark("str64/libc_open_iconv_close", bm_str_libc, str_in);
    benchmark::RegisterBenchmark("str64/icvkit_iconvstr", bm_str_module, &m, str_in);

    summary_reporter reporter;
    // Runs everything registered above and then calls the reporter's Finalize, which prints the
    // closing table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
