// The reporter's document: any bytes give a document or none, and any document
// gives a record whose figures are numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ea/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto doc = kvo::parse_reporter(bytes);
    if (!doc) return 0;
    kvo::TerminalRisk record;
    bool filled = kvo::fill_risk(record, *doc);
    for (double v :
         {record.balance, record.equity, record.float_pl, record.margin, record.margin_free})
        if (!std::isfinite(v) || (!filled && v != 0.0)) std::abort();
    for (const auto& chart : record.charts) (void)chart.dump();
    return 0;
}
