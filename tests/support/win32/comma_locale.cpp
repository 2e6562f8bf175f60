/*
 * Sets a German C locale for a test, trying two names, and restores "C" afterwards.
 */
#include "comma_locale.h"

#include <clocale>

namespace kvo::test {

CommaLocale::CommaLocale() {
    ok_ = std::setlocale(LC_ALL, "German_Germany.1252") || std::setlocale(LC_ALL, "de-DE");
    if (!ok_) problem_ = "the C library has no German locale";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, "C");
}

}  // namespace kvo::test
