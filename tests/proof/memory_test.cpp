// Memory at open and close, for each module: every allocation of the open
// (and of the one-shot call, which opens a handle of its own) fails in turn
// and leaves nothing behind, with the plug-in loaded only as long as the
// open lasts; an open after a failure works; open/convert/close cycles leak
// nothing. The module variants used here route their own allocations
// through a shim that counts them (failalloc.cpp) and find the test
// plug-in; LeakSanitizer or valgrind watch the rest.
#include <cerrno>
#include <cstring>

#include "failalloc.h"
#include "test_modules.h"

extern "C" {
struct icvkit_failalloc_plan icvkit_failalloc = {0, 0, 0, {}};
}

using namespace icvtest;

namespace {

void plan(long fail_at) {
    icvkit_failalloc.fail_at = fail_at;
    icvkit_failalloc.count = 0;
    std::memset(icvkit_failalloc.kinds, 0, sizeof icvkit_failalloc.kinds);
}

class Memory : public PerModule {
  protected:
    const ModuleApi &counted() const { return load(mod(), mod().failalloc); }
    void TearDown() override { plan(0); }
};
INSTANTIATE_PER_MODULE(Memory);

// How many allocations a successful open makes: the record (calloc) first,
// then each encoding's private data (malloc).
TEST_P(Memory, EachAllocationOfTheOpenFailsInTurn) {
    const ModuleApi &api = counted();
    plan(0);
    void *cd = api.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const long n = icvkit_failalloc.count;
    const std::string kinds = icvkit_failalloc.kinds;
    api.close(cd);
    // The record, and private data for each encoding that keeps some (UTF-8
    // keeps none). Too few would mean the shim sees nothing and this test
    // proves nothing.
    ASSERT_TRUE(api.from_desc != nullptr && api.to_desc != nullptr);
    const long keep = (api.from_desc->init_udata != nullptr) + (api.to_desc->init_udata != nullptr);
    ASSERT_EQ(n, 1 + keep) << "the shim saw " << n << " allocations";
    std::string want(static_cast<size_t>(n), 'm');
    want[0] = 'c';
    EXPECT_EQ(kinds, want) << "the record with calloc, the private data with malloc";
    EXPECT_EQ(icvkit_failalloc.live, 0);
    ASSERT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);

    for (long i = 1; i <= n; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(n) + " fails");
        for (int attr = 0; attr < 2; ++attr) {
            const int loads = icvkit_plugin_sym_loads, unloads = icvkit_plugin_sym_unloads;
            plan(i);
            errno = 0;
            EXPECT_EQ(attr ? api.open_attr(CVF_ILLEGAL_HEX, nullptr) : api.open(),
                      ICV_INVALID_HANDLE);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(icvkit_failalloc.live, 0) << "a failed open kept memory";
            if (i == 1) {
                EXPECT_EQ(icvkit_plugin_sym_loads, loads) << "the plug-in was loaded";
            } else {
                // Loaded by this open, closed again before it returned.
                EXPECT_EQ(icvkit_plugin_sym_loads - loads, icvkit_plugin_sym_unloads - unloads);
            }
            EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
        }

        // The one-shot call must fail the same way, leaving the caller's
        // counts and output alone.
        plan(i);
        const Bytes src = api.from->ascii("AB");
        char dst[8];
        std::memset(dst, 0x5A, sizeof dst);
        size_t src_left = src.size(), dst_left = sizeof dst;
        errno = 0;
        EXPECT_EQ(
            api.iconvstr(reinterpret_cast<const char *>(src.data()), &src_left, dst, &dst_left, 0),
            ICV_FAILURE);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(src_left, src.size());
        EXPECT_EQ(dst_left, sizeof dst);
        EXPECT_EQ(dst[0], 0x5A);
        EXPECT_EQ(icvkit_failalloc.live, 0);
    }

    // Past the last allocation nothing fails any more; after a failure the
    // next open works, converts, and its close gives everything back.
    plan(n);
    EXPECT_EQ(api.open(), ICV_INVALID_HANDLE);
    plan(n + 1);
    cd = api.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    EXPECT_EQ(icvkit_failalloc.live, n);
    auto r = convert(api, cd, api.from->ascii("AB"), 8);
    EXPECT_EQ(r.out, api.to->ascii("AB"));
    api.close(cd);
    EXPECT_EQ(icvkit_failalloc.live, 0);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
}

// Handles opened, used in every way that leaves something in them (held
// replacement-sequence characters, a failed call, a cut character, a reset)
// and closed; the counted blocks all come back.
TEST_P(Memory, OpenUseCloseLeavesNothing) {
    const ModuleApi &api = counted();
    plan(0);
    const Bytes inputs[] = {cat(api.from->ascii("A"), hangul_sample(*api.from)),
                            api.from->ascii("IL--4"), illegal_sample(*api.from),
                            Bytes{hangul_sample(*api.from)[0]}, api.from->ascii("IL--41NI--")};
    for (int cycle = 0; cycle < 600; ++cycle) {
        const int flags = cycle % 3 == 0 ? 0 : cycle % 3 == 1 ? CVF_ILLEGAL_UNHEX : CVF_ILLEGAL_HEX;
        void *cd = api.open_attr(flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const Bytes &input = inputs[cycle % 5];
        const char *in = reinterpret_cast<const char *>(input.data());
        size_t left = input.size();
        char buf[64];
        char *out = buf;
        size_t room = cycle % 7 == 0 ? 1 : sizeof buf;
        api.iconv(cd, &in, &left, &out, &room);
        if (cycle % 4 == 0) {
            out = buf;
            room = sizeof buf;
            api.iconv(cd, nullptr, nullptr, &out, &room);
        }
        api.close(cd); // held characters are dropped with the handle

        const Bytes text = cat(cat(api.from->ascii("A"), api.from->ascii(std::string(1, '\0'))),
                               hangul_sample(*api.from));
        size_t src_left = text.size(), dst_left = 16;
        char dst[16];
        api.iconvstr(reinterpret_cast<const char *>(text.data()), &src_left, dst, &dst_left,
                     cycle & 3);
    }
    EXPECT_EQ(icvkit_failalloc.live, 0);
    EXPECT_GT(icvkit_failalloc.count, 600);
}

} // namespace
