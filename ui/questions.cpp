/*
 * Builds the list of terminal names and the confirmation question asked before the four closing
 * commands.
 */
#include "questions.h"

#include <QStringList>

#include "message_box.h"

namespace kvo::ui {

QString terminal_names(const Config& cfg, const std::vector<int>& numbers) {
    QStringList lines;
    // Example: twelve numbers give ten labels and then "等 12 个".
    for (size_t i = 0; i < numbers.size() && i < 10; ++i)
        lines << QString::fromStdString(terminal_label(cfg, numbers[i]));
    if (numbers.size() > 10) lines << QString("等 %1 个").arg(numbers.size());
    return lines.join("\n");
}

bool confirm_closing(QWidget* parent, const Config& cfg, const QString& cmd, const QString& label,
                     const std::vector<int>& terminals) {
    QString what;
    if (cmd == "close_all")
        what = "所有持仓";
    else if (cmd == "close_long")
        what = "所有多单";
    else if (cmd == "close_short")
        what = "所有空单";
    else if (cmd == "close_mart")
        what = "马丁持仓";
    else
        return true;  // not a closing command
    // The count fills %1 first; label, names and what follow in one pass, so text in a label
    // cannot be taken for a marker.
    return MessageBox::warning_question(
               parent, "确认" + label,
               QString("即将对 %1 个账户执行「%2」！\n%3\n\n此操作会立即平掉%4，且不可撤销。"
                       "\n\n确定继续吗？")
                   .arg(terminals.size())
                   .arg(label, terminal_names(cfg, terminals), what)) == QMessageBox::Yes;
}

}  // namespace kvo::ui
