// Opening when memory runs out. This executable defines malloc, calloc and
// free itself: they forward to the C library, but can be armed to fail the
// next allocation made from inside the module, and they keep the module's
// live allocations so a failed open can be shown to leave nothing behind.
#include "module_api.h"

#include <link.h>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer brings its own allocator, so the replacements below are compiled out and the
// fixture skips its tests.
#define ICVTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ICVTEST_SANITIZED 1
#endif
#endif

namespace {

// State shared by the allocator replacements and the tests. With lo and hi both 0 the range is
// empty, so until plugin_module() fills it in, allocations go straight to the C library. The
// members have constant initializers, so the object is ready even for a malloc made during program
// startup.
struct Spy {
    uintptr_t lo = 0, hi = 0; // the module's mapped segments
    bool fail_calloc = false, fail_malloc = false;
    int failed = 0;
    // A fixed array, because a growing container would call malloc from inside malloc.
    void *live[64] = {};
    int live_count = 0;
    bool overflow = false;
};
Spy spy;

[[maybe_unused]] bool from_module(void *ret_addr) {
    auto a = reinterpret_cast<uintptr_t>(ret_addr);
    return a >= spy.lo && a < spy.hi;
}

// Records a successful allocation. A 65th live pointer is not stored but sets overflow, which
// TearDown reports because live_count can then no longer be relied on.
[[maybe_unused]] void *note(void *p) {
    if (p == nullptr) return p;
    if (spy.live_count == 64)
        spy.overflow = true;
    else
        spy.live[spy.live_count++] = p;
    return p;
}

} // namespace

#ifndef ICVTEST_SANITIZED
extern "C" {
// glibc's own entry points; calling malloc here would recurse into the definition below.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) noexcept {
    // The return address lies in the code that made the call, so allocations the loader or the C
    // library makes on the module's behalf pass through uncounted.
    if (!from_module(__builtin_return_address(0))) return __libc_malloc(n);
    if (spy.fail_malloc) {
        // Disarmed before failing, so one arming fails one allocation and the next one succeeds.
        spy.fail_malloc = false;
        spy.failed++;
        errno = ENOMEM;
        return nullptr;
    }
    return note(__libc_malloc(n));
}

void *calloc(size_t n, size_t size) noexcept {
    if (!from_module(__builtin_return_address(0))) return __libc_calloc(n, size);
    if (spy.fail_calloc) {
        spy.fail_calloc = false;
        spy.failed++;
        errno = ENOMEM;
        return nullptr;
    }
    return note(__libc_calloc(n, size));
}

void free(void *p) noexcept {
    // Searched whoever the caller is, since the block may be released from outside the module. The
    // last entry fills the gap: with A, B, C live, freeing B leaves A, C and a count of 2. Null is
    // never recorded, so it matches nothing.
    for (int i = 0; i < spy.live_count; i++)
        if (spy.live[i] == p) {
            spy.live[i] = spy.live[--spy.live_count];
            break;
        }
    __libc_free(p);
}
}
#endif

namespace {

using icvtest::is_invalid;
using icvtest::load_module;
using icvtest::loaded_lib;
using icvtest::ModuleApi;

// The module variant whose plug-in is found, with its address range known.
const ModuleApi &plugin_module() {
    const ModuleApi &m = load_module(ICVKIT_TEST_MODULE_PLUGIN);
    if (spy.hi == 0 && m.open != nullptr) {
        struct Find {
            uintptr_t target, lo, hi;
        } find = {reinterpret_cast<uintptr_t>(m.open), 0, 0};
        // Finds the loaded object with a PT_LOAD segment containing the address of the module's
        // open function, then takes the span from its lowest segment start to its highest end.
        // Returning 0 moves on to the next object; 1 ends the walk.
        dl_iterate_phdr(
            [](dl_phdr_info *pi, size_t, void *arg) {
                auto *f = static_cast<Find *>(arg);
                uintptr_t lo = UINTPTR_MAX, hi = 0;
                bool mine = false;
                for (int i = 0; i < pi->dlpi_phnum; i++) {
                    const ElfW(Phdr) &ph = pi->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    uintptr_t start = pi->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
                    lo = std::min(lo, start);
                    hi = std::max(hi, end);
                    mine = mine || (f->target >= start && f->target < end);
                }
                if (!mine) return 0;
                f->lo = lo;
                f->hi = hi;
                return 1;
            },
            &find);
        spy.lo = find.lo;
        spy.hi = find.hi;
        EXPECT_LT(spy.lo, spy.hi) << "module segments not found";
    }
    return m;
}

class ModuleAllocFailure : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef ICVTEST_SANITIZED
        GTEST_SKIP() << "allocation failures are injected only without the sanitizers";
#endif
        m = &plugin_module();
        ASSERT_NE(m->open, nullptr);
        spy.failed = 0;
        spy.live_count = 0;
        spy.overflow = false;
        // The plug-in's counters are not reset between tests, so the tests compare against these
        // starting values.
        loads = icvkit_plugin_sym_loads;
        unloads = icvkit_plugin_sym_unloads;
    }
    void TearDown() override {
        // A failure that was armed but not used up must not reach the next test.
        spy.fail_calloc = spy.fail_malloc = false;
        EXPECT_FALSE(spy.overflow);
    }
    const ModuleApi *m = nullptr;
    int loads = 0, unloads = 0;
};

// Both open entry points share the failure paths.
void *open_plain(const ModuleApi &m) {
    return m.open();
}
void *open_attr(const ModuleApi &m) {
    return m.open_attr(CVF_ILLEGAL_REPLACE, nullptr);
}

// The record comes first: when its calloc fails, the plug-in must not have been loaded at all, so
// the load count stays at its starting value.
TEST_F(ModuleAllocFailure, RecordAllocationFails) {
    for (auto open : {open_plain, open_attr}) {
        spy.fail_calloc = true;
        errno = 0;
        void *cd = open(*m);
        EXPECT_TRUE(is_invalid(cd));
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(spy.failed, 1) << "the record was not allocated with calloc";
        spy.failed = 0;
        EXPECT_EQ(spy.live_count, 0) << "the module kept memory";
        EXPECT_EQ(icvkit_plugin_sym_loads, loads) << "the plug-in was loaded";
        EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
    }
}

// Here the calloc of the record succeeds and is noted, so a live count of 0 shows that the failed
// open released it.
TEST_F(ModuleAllocFailure, PrivateDataAllocationFails) {
    for (auto open : {open_plain, open_attr}) {
        spy.fail_malloc = true;
        errno = 0;
        void *cd = open(*m);
        EXPECT_TRUE(is_invalid(cd));
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(spy.failed, 1) << "the private data was not allocated with malloc";
        spy.failed = 0;
        EXPECT_EQ(spy.live_count, 0) << "the half-built handle was not freed";
        // Loaded by this open, closed again before it returned.
        EXPECT_EQ(icvkit_plugin_sym_loads - loads, icvkit_plugin_sym_unloads - unloads);
        EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
    }
}

// The failure is used up by the first open, so the second, with no other reset, must yield a
// working handle.
TEST_F(ModuleAllocFailure, OpenAfterFailureWorksAndCloseFreesAll) {
    spy.fail_malloc = true;
    EXPECT_TRUE(is_invalid(m->open()));
    void *cd = m->open();
    ASSERT_FALSE(is_invalid(cd));
    EXPECT_GE(spy.live_count, 2) << "record and private data";
    auto r = icvtest::convert(*m, cd, {0xB0, 0xA1}, 4);
    EXPECT_EQ(r.out, icvtest::ucs2le({0xAC00}));
    m->close(cd);
    EXPECT_EQ(spy.live_count, 0);
    EXPECT_EQ(loaded_lib(ICVKIT_TEST_PLUGIN), nullptr);
}

} // namespace
