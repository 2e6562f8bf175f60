// Term numbers as the window's commands read them: from a list item, and of
// the whole ledger.
#pragma once

#include <QTreeWidgetItem>
#include <optional>
#include <vector>

#include "ledger.h"

namespace kvo::ui {

// The term number a list item carries; none without an item or a number.
inline std::optional<int> item_number(const QTreeWidgetItem* item) {
    if (!item) return std::nullopt;
    const QVariant v = item->data(0, Qt::UserRole);
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!v.isValid() || !ok) return std::nullopt;
    return n;
}

// Every ledger terminal's number, in ledger order.
inline std::vector<int> all_terminal_numbers(const Config& cfg) {
    std::vector<int> out;
    out.reserve(cfg.accounts.size());
    for (const Account& a : cfg.accounts) out.push_back(a.term_index);
    return out;
}

}  // namespace kvo::ui
