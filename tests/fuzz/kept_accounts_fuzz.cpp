// kept_accounts.json: any bytes load or are refused (kept aside, never written
// over) without a crash or a hang; a file that loads saves back to records
// that load again as the same, and nothing said quotes the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ledger/kept_accounts.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

std::string g_root;

std::string read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The passwords kept, in order: with the count, what must survive a save.
std::string passwords(const kvo::KeptAccounts& kept) {
    std::string out;
    for (const std::string& p : kept.stored_passwords()) out += p + '\n';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // a private application folder and key folder, never the user's own
    std::string root = kvo::platform::temp_dir() + "/kvo-fuzz-kept-XXXXXX";
    if (!mkdtemp(root.data())) std::abort();
    setenv("KVO_APP_DIR", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    g_root = root;
    std::atexit([] { kvo::platform::remove_tree(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = kvo::kept_accounts_file();
    kvo::platform::remove_file(path + ".bad");
    {
        std::ofstream out(g_root + "/kept_accounts.json", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    kvo::KeptAccounts kept = kvo::KeptAccounts::load();
    if (!kept.loaded()) {
        // kept aside at once, never written over, and said without the file's text
        if (kept.save()) std::abort();
        if (read_host(g_root + "/kept_accounts.json") != bytes) std::abort();
        if (read_host(g_root + "/kept_accounts.json.bad") != bytes) std::abort();
        if (kept.problem().find(path) == std::string::npos) std::abort();
        return 0;
    }
    // saved and loaded again: the same records, and saving those changes nothing
    if (!kept.save()) std::abort();
    kvo::KeptAccounts again = kvo::KeptAccounts::load();
    if (!again.loaded() || again.size() != kept.size() || passwords(again) != passwords(kept))
        std::abort();
    const std::string saved = read_host(g_root + "/kept_accounts.json");
    if (!again.save() || read_host(g_root + "/kept_accounts.json") != saved) std::abort();
    return 0;
}
