// Windows: the window tests' fake machines stand temporary folders in for the
// drives, which the machine scan cannot reach through "D:\" as it does through
// a Wine prefix on Linux. For the whole run the scan walks the fake machine of
// the test instead of the machine's own drives: its D:\ to G:\ folders that
// exist, the fake home's Desktop, Documents and Downloads, and its
// C:\MT5_Instances. The fake machine is found from its application folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "machine/terminals.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

std::vector<std::string> fake_machine_roots() {
    const std::string app = kvo::platform::app_dir();  // <machine>\app
    const std::string machine = app.substr(0, app.find_last_of('\\'));
    std::vector<std::string> roots;
    for (const char* drive : {"d", "e", "f", "g"}) {
        const std::string root = kvo::path_join(machine, drive) + "\\";
        if (kvo::platform::is_dir(root)) roots.push_back(root);
    }
    const std::string home = kvo::platform::home_dir();
    for (const char* sub : {"Desktop", "Documents", "Downloads"})
        roots.push_back(kvo::path_join(home, sub));
    roots.push_back(kvo::path_join(machine, "c\\MT5_Instances"));
    return roots;
}

class FakeMachineScanRoots : public testing::Environment {
  public:
    void SetUp() override { roots_.emplace(fake_machine_roots); }
    void TearDown() override { roots_.reset(); }

  private:
    std::optional<kvo::ScanRootsForTesting> roots_;
};

const testing::Environment* const scan_roots =
    testing::AddGlobalTestEnvironment(new FakeMachineScanRoots);

}  // namespace
