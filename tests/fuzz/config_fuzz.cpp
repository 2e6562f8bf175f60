// config.json: any bytes load (or are set aside) without a crash, and what was
// loaded can be written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ledger.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

std::string g_root;
std::string g_config_host;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // a private application folder and key folder, never the user's own
    std::string root = kvo::platform::temp_dir() + "/kvo-fuzz-config-XXXXXX";
    if (!mkdtemp(root.data())) std::abort();
    setenv("KVO_APP_DIR", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    g_root = root;
    g_config_host = root + "/config.json";
    std::atexit([] { kvo::platform::remove_tree(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(g_config_host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::stringstream sink;  // the load's one line of complaint
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    kvo::Config cfg(kvo::Config::Defaults{});
    cfg.load();
    std::cout.rdbuf(old);
    (void)cfg.to_json_text();
    return 0;
}
