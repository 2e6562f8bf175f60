// The reporter's document: any bytes give a document or none, and any document
// gives a record whose figures are numbers; the same bytes as a stored peak
// give a finite amount of at least 0 or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ea/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // the stored peak: a finite amount of at least 0, or none
    if (auto peak = kvo::parse_global_peak(bytes); peak && (!std::isfinite(*peak) || *peak < 0))
        std::abort();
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
