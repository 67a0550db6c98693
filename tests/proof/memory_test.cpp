// Memory at open and close: every allocation of the open fails in turn and
// leaves nothing behind, and open/convert/close cycles leak nothing. The
// module variant used here routes its own allocations through a shim that
// counts them (failalloc.c); LeakSanitizer or valgrind watch the rest.
#include <cerrno>
#include <cstring>

#include "failalloc.h"
#include "modules.h"

extern "C" {
struct icvkit_failalloc_plan icvkit_failalloc = {0, 0, 0};
}

using namespace icvproof;

namespace {

const ModuleApi &counted_module() {
    static ModuleApi api;
    static const std::string error = api.load(ICVKIT_FAILALLOC_FILE);
    if (!error.empty()) {
        ADD_FAILURE() << error;
        abort();
    }
    return api;
}

void plan(long fail_at) {
    icvkit_failalloc.fail_at = fail_at;
    icvkit_failalloc.count = 0;
}

// How many allocations a successful open makes.
long allocations_of_open(const ModuleApi &api) {
    plan(0);
    void *cd = api.open();
    EXPECT_NE(cd, ICV_INVALID_HANDLE);
    const long n = icvkit_failalloc.count;
    api.close(cd);
    return n;
}

TEST(MemoryOpen, EachAllocationOfTheOpenFailsInTurn) {
    const ModuleApi &api = counted_module();
    const long n = allocations_of_open(api);
    // The record and the UCS-2 endianness word at least; zero would mean the
    // shim sees nothing and this test proves nothing.
    ASSERT_GE(n, 2) << "the shim saw " << n << " allocations";
    EXPECT_EQ(icvkit_failalloc.live, 0);

    for (long i = 1; i <= n; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(n) + " fails");
        plan(i);
        errno = 0;
        EXPECT_EQ(api.open(), ICV_INVALID_HANDLE);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(icvkit_failalloc.live, 0) << "a failed open kept memory";

        plan(i);
        errno = 0;
        EXPECT_EQ(api.open_attr(CVF_ILLEGAL_HEX, nullptr), ICV_INVALID_HANDLE);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(icvkit_failalloc.live, 0);

        // The one-shot call opens a handle of its own and must fail the same
        // way, leaving the caller's counts and output alone.
        plan(i);
        const char src[] = "A\xB0\xA1";
        char dst[8];
        std::memset(dst, 0x5A, sizeof dst);
        size_t src_left = 3, dst_left = sizeof dst;
        errno = 0;
        EXPECT_EQ(api.iconvstr(src, &src_left, dst, &dst_left, 0), ICV_FAILURE);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(src_left, 3u);
        EXPECT_EQ(dst_left, sizeof dst);
        EXPECT_EQ(dst[0], 0x5A);
        EXPECT_EQ(icvkit_failalloc.live, 0);
    }

    // Past the last allocation nothing fails any more.
    plan(n + 1);
    void *cd = api.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    api.close(cd);
    EXPECT_EQ(icvkit_failalloc.live, 0);
    plan(0);
}

// Handles opened, used in every way that leaves something in them (held
// replacement-sequence characters, a failed call, a reset) and closed; the
// counted blocks all come back.
TEST(MemoryCycles, OpenUseCloseLeavesNothing) {
    const ModuleApi &api = counted_module();
    plan(0);
    const char *inputs[] = {"A\xB0\xA1", "IL--4", "\x80\x41", "\xB0", "IL--41NI--"};
    for (int cycle = 0; cycle < 600; ++cycle) {
        const int flags = cycle % 3 == 0 ? 0 : cycle % 3 == 1 ? CVF_ILLEGAL_UNHEX : CVF_ILLEGAL_HEX;
        void *cd = api.open_attr(flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const char *in = inputs[cycle % 5];
        size_t left = std::strlen(in);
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

        size_t src_left = 4, dst_left = 16;
        char dst[16];
        api.iconvstr("A\0\xB0\xA1", &src_left, dst, &dst_left, cycle & 3);
    }
    EXPECT_EQ(icvkit_failalloc.live, 0);
    EXPECT_GT(icvkit_failalloc.count, 600);
}

} // namespace
