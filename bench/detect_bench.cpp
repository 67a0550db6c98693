// Detection against conversion on the same 1 MB: icvkit_detect on the buffer
// beside converting it (EUC-KR to UTF-8, or the corpus's UTF-8 twin back to
// EUC-KR) through the module the host finds. Detecting must cost less than converting, or -f auto
// would double the price of a conversion. One run; a table of both figures at the end.
//
//   detect_bench [CORPUS]   (CORPUS: EUC-KR text, its first 1 MB is used)

#include "icvkit/host.h"
#include "icvkit/host.hpp"
#include "icvkit/icv_module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t one_mb = 1000 * 1000;

// KS X 1001 Hangul (rows 0xB0-0xC8) in words of two to four syllables.
std::string generated_hangul() {
    std::string s;
    unsigned lead = 0xB0, trail = 0xA1, word = 0;
    while (s.size() + 3 <= one_mb) {
        s += static_cast<char>(lead);
        s += static_cast<char>(trail);
        if (++trail > 0xFE) {
            trail = 0xA1;
            if (++lead > 0xC8) lead = 0xB0;
        }
        if (++word % 3 == 0) s += ' ';
    }
    return s;
}

// The first 1 MB of the corpus, ending on a whole cell.
std::string corpus_head(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string s(std::istreambuf_iterator<char>(f), {});
    if (s.size() < one_mb) return s;
    size_t i = 0;
    for (size_t n;
         i < s.size() && i + (n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : 2) <= one_mb;)
        i += n;
    s.resize(i);
    return s;
}

struct input {
    std::string text;
    const char *from = "EUC-KR", *to = "UTF-8"; // the conversion it is timed against
};

// The text in the variable-width Unicode form, cut to 1 MB on a whole
// character.
std::string utf8_twin(const std::string &euckr) {
    icvkit::conversion c = icvkit::convert("UTF-8", "EUC-KR", euckr);
    if (!c)
        throw std::runtime_error("the corpus does not convert: errno " + std::to_string(c.error));
    std::string s = std::move(c.output);
    size_t i = std::min(s.size(), one_mb);
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    s.resize(i);
    return s;
}

void detect(benchmark::State &state, const input *in) {
    const std::string *input = &in->text;
    icvkit_detection d;
    for (auto _ : state) {
        icvkit_detect(input->data(), input->size(), 1, &d);
        benchmark::DoNotOptimize(d.by);
    }
    if (d.encoding == nullptr) state.SkipWithError("the input is not detected as an encoding");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void convert(benchmark::State &state, const input *in) {
    const std::string *input = &in->text;
    icvkit_t cd = icvkit_open(in->to, in->from, 0);
    if (cd == ICVKIT_INVALID) {
        state.SkipWithError(icvkit_last_error());
        return;
    }
    std::vector<char> out(input->size() * 2 + 64);
    for (auto _ : state) {
        const char *in = input->data();
        size_t inleft = input->size();
        char *o = out.data();
        size_t outleft = out.size();
        if (icvkit_iconv(cd, &in, &inleft, &o, &outleft) == ICV_FAILURE) {
            state.SkipWithError("the conversion failed");
            break;
        }
        icvkit_iconv(cd, nullptr, nullptr, &o, &outleft);
        benchmark::DoNotOptimize(out.data());
    }
    icvkit_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

// Keeps each row's rate for the table.
class table_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred && r.counters.count("bytes_per_second"))
                rates[r.benchmark_name()] = r.counters.at("bytes_per_second").value / 1e6;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (icvkit_set_module_path(ICVKIT_BENCH_MODULE_DIR) != 0) return 2;

    std::map<std::string, input> inputs;
    inputs["hangul-1MB"].text = generated_hangul();
    if (argc > 1) {
        inputs["corpus-1MB"].text = corpus_head(argv[1]);
        input &twin = inputs["utf8-twin-1MB"];
        twin.text = utf8_twin(inputs["corpus-1MB"].text);
        twin.from = "UTF-8";
        twin.to = "EUC-KR";
    }
    for (const auto &[name, text] : inputs) {
        benchmark::RegisterBenchmark((name + "/detect").c_str(), detect, &text);
        benchmark::RegisterBenchmark((name + "/convert").c_str(), convert, &text);
    }

    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-12s %14s %14s %18s\n", "input", "detect MB/s", "convert MB/s",
                "detect faster by");
    int status = 0;
    for (const auto &[name, text] : inputs) {
        auto d = reporter.rates.find(name + "/detect");
        auto c = reporter.rates.find(name + "/convert");
        if (d == reporter.rates.end() || c == reporter.rates.end()) continue;
        std::printf("%-12s %14.1f %14.1f %17.2fx%s\n", name.c_str(), d->second, c->second,
                    d->second / c->second, d->second > c->second ? "" : "  (detecting is slower)");
        if (d->second <= c->second) status = 1;
    }
    benchmark::Shutdown();
    return status;
}
