// The notice board behind the "观摩" button: demonstration accounts fetched
// from the deployment's endpoint, rendered as simple rich text.
#pragma once

#include <QString>
#include <optional>

class QPoint;
class QTextEdit;

namespace kvo::ui {

// Time the fetch may take as a whole before it gives up.
inline constexpr int NOTICE_TIMEOUT_MS = 3000;

// The body of an HTTP GET of notice_url() (UTF-8, invalid bytes replaced);
// none for an empty or non-HTTP address, a failure, a time-out or any status
// but 200. Shows a busy cursor while it waits; user input waits meanwhile.
std::optional<QString> fetch_notice();

// Rich text of a notice: account lines "name|server|account", the first other
// line as a bold title, the rest as paragraphs; every value HTML-escaped.
QString notice_html(const QString& raw);

// The notice view's right-click menu with only "复制" and "全选", at pos
// (viewport coordinates).
void notice_context_menu(QTextEdit* view, const QPoint& pos);

}  // namespace kvo::ui
