// A C locale whose decimal point is a comma, as a window toolkit sets it for a
// user in Germany, France or Russia: tests check that no number the core
// writes or reads depends on it.
#pragma once

#include <string>

namespace kvo::test {

class CommaLocale {
  public:
    // Makes the locale (Linux: de_DE.UTF-8 built with localedef once into the
    // tests' own folder in the build tree, found through LOCPATH; Windows:
    // German) and sets it for the whole C library. ok() tells whether that worked.
    CommaLocale();
    // Restores the "C" locale and the environment.
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool ok() const { return ok_; }
    const std::string& problem() const { return problem_; }

  private:
    bool ok_ = false;
    std::string problem_;
};

}  // namespace kvo::test
