// Term numbers as the window's commands read them: of the whole ledger.
#pragma once

#include <optional>
#include <vector>

#include "ledger/ledger.h"

namespace kvo::ui {

// Every ledger terminal's number, in ledger order.
inline std::vector<int> all_terminal_numbers(const Config& cfg) {
    std::vector<int> out;
    out.reserve(cfg.accounts.size());
    for (const Account& a : cfg.accounts) out.push_back(a.term_index);
    return out;
}

}  // namespace kvo::ui
