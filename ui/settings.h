// Settings of a deployment of the window, read from kvo_manager.ini in the
// application folder; every setting has a default, so the file is optional.
#pragma once

#include <QString>
#include <optional>

namespace kvo::ui {

// Text of the support-contact label at the top right of the window.
QString support_contact_text();

// Address of the notice board's endpoint; empty: show the built-in notice.
QString notice_url();

// The built-in notice, shown when the endpoint gives nothing.
QString notice_fallback();

// The value of one KEY=value line of the settings text, with "\n" read as a
// line break and "\\" as a backslash; none when the key is absent.
std::optional<QString> setting_value(const QString& text, const QString& key);

}  // namespace kvo::ui
