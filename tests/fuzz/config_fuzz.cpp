// config.json: any bytes load (or are set aside) without a crash, and what was
// loaded can be written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ledger/ledger.h"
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
    std::stringstream console;  // the load's complaint and notes
    kvo::Config cfg(kvo::Config::Defaults{});
    cfg.load(console);
    (void)cfg.to_json_text();
    // What the load says never quotes the file (which can hold passwords): only
    // where it broke, the kind of value found, or which terminal's password.
    const std::string where = "配置读取失败: 第 ", broke = " 列不是有效的 JSON";
    for (std::string line; std::getline(console, line);) {
        const bool place =
            line.rfind(where, 0) == 0 && line.size() > where.size() + broke.size() &&
            line.compare(line.size() - broke.size(), broke.size(), broke) == 0 &&
            line.substr(where.size(), line.size() - where.size() - broke.size())
                    .find_first_not_of("0123456789 \xE8\xA1\x8C\xE7\xAC\xAC") == std::string::npos;
        const bool known = place || line.rfind("配置读取失败: the file holds a", 0) == 0 ||
                           line.rfind("配置读取失败: an element of accounts is a", 0) == 0 ||
                           line.rfind("终端 ", 0) == 0;
        if (!known) std::abort();
    }
    return 0;
}
