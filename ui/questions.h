// The questions before commands that cannot be undone: each names the
// terminals it is about, and 否 is the answer Enter gives.
#pragma once

#include <QString>
#include <vector>

#include "ledger/ledger.h"

class QWidget;

namespace kvo::ui {

// The terminals a question is about, one per line as terminal_label names them
// (number, folder when it is not "MT5-{n}", login): the first ten, then
// "等 N 个" for a longer list.
QString terminal_names(const Config& cfg, const std::vector<int>& numbers);

// The warning before a command that closes positions ("close_all",
// "close_long", "close_short", "close_mart"; `label` is its button's text),
// naming the terminals; true when the user said 是, and for any other command.
bool confirm_closing(QWidget* parent, const Config& cfg, const QString& cmd, const QString& label,
                     const std::vector<int>& terminals);

}  // namespace kvo::ui
