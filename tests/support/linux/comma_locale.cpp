#include "comma_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvo::test {

CommaLocale::CommaLocale() {
    // One locale for every test of the build: localedef takes seconds. It is
    // made beside the final folder and renamed into place, so that tests
    // running at the same time never see half of it.
    const std::string folder = KVO_TEST_LOCALE_DIR;
    if (!std::filesystem::exists(folder + "/de_DE.UTF-8")) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
        std::string work = folder + ".tmp.XXXXXX";
        if (!mkdtemp(work.data())) {
            problem_ = "no folder for the locale beside " + folder;
            return;
        }
        // localedef warns about its sources' oddities and may exit non-zero
        // while the locale is complete: setlocale below decides
        const std::string command =
            "localedef -c -i de_DE -f UTF-8 '" + work + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) problem_ = "localedef did not run";
        if (std::rename(work.c_str(), folder.c_str()) != 0) std::filesystem::remove_all(work, ec);
    }
    setenv("LOCPATH", folder.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        if (problem_.empty())
            problem_ = "localedef made no de_DE.UTF-8 in " + folder +
                       " (is the locales package installed?)";
        return;
    }
    ok_ = true;
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace kvo::test
