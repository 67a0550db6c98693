// Helpers of the host layer tests: scratch module directories, module
// copies, and a look at what the dynamic loader holds.
#pragma once

#include "icvkit/host.h"
#include "icvkit/icv_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace host_test {

namespace fs = std::filesystem;

// Every opendir and dlopen the process makes while counting is on.
struct fs_calls {
    int opendirs = 0;
    int dlopens = 0;
};
extern fs_calls calls;
extern bool counting;

// A fresh directory, removed with everything in it.
class scratch_dir {
  public:
    scratch_dir() {
        std::string templ = (fs::temp_directory_path() / "icvkit-host-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Puts a copy of `file` here under `name`; returns its path.
    std::string copy(const std::string &file, const std::string &name) const {
        fs::path to = path_ / name;
        fs::copy_file(file, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

  private:
    fs::path path_;
};

// Whether the loader holds the object at `path` (without loading it).
inline bool loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

// All of `in` through an open converter, in one call.
inline std::string convert_all(icvkit_t cd, const std::string &in) {
    std::string out(in.size() * 4 + 16, '\0');
    const char *ip = in.data();
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    EXPECT_NE(icvkit_iconv(cd, &ip, &il, &op, &ol), ICV_FAILURE) << std::strerror(errno);
    EXPECT_EQ(il, 0u);
    out.resize(out.size() - ol);
    return out;
}

// Which of two modules for the same pair an open picks: the fake writes 'Z'.
inline std::string which(const char *to = "UCS-2LE") {
    icvkit_t cd = icvkit_open(to, "EUC-KR", 0);
    if (cd == ICVKIT_INVALID) return std::string("failed: ") + icvkit_last_error();
    std::string out = convert_all(cd, "A");
    icvkit_close(cd);
    return out == "Z" ? "fake" : out == std::string("A\0", 2) ? "real" : "other";
}

// The module files icvkit_list gives, in its order.
inline std::vector<std::string> listed_paths() {
    std::vector<std::string> paths;
    icvkit_list(
        [](const char *, const char *, const char *path, void *ctx) -> int {
            static_cast<std::vector<std::string> *>(ctx)->push_back(path);
            return 0;
        },
        &paths);
    return paths;
}

// Clears the explicit directories, the tree's module directory and
// ICVKIT_MODULE_PATH around each test.
class host_env : public ::testing::Test {
  protected:
    void SetUp() override {
        icvkit_set_module_path(nullptr);
        icvkit_set_tree_module_dir(nullptr);
        unsetenv("ICVKIT_MODULE_PATH");
    }
    void TearDown() override {
        icvkit_set_module_path(nullptr);
        icvkit_set_tree_module_dir(nullptr);
        unsetenv("ICVKIT_MODULE_PATH");
    }
};

} // namespace host_test
