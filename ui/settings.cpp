/*
 * Gives the window's deployment texts. Each accessor reads the settings file again through
 * load_setting and falls back to a built-in default only when the key is absent. setting_value
 * parses text that is passed in, not the file.
 */
#include "settings.h"

#include <string>

#include "base/app_settings.h"

namespace kvo::ui {
namespace {

const char* const DEFAULT_SUPPORT_CONTACT = "技术支持：请联系您的服务商";

const char* const DEFAULT_NOTICE_FALLBACK =
    "技术支持：请联系您的服务商　观摩密码：请向服务商索取\n"
    "观摩账户|请向服务商索取|请向服务商索取\n"
    "观摩账户仅供查看行情与策略运行，不构成任何投资建议。\n"
    "如需开通或了解更多，请联系您的服务商。";

// The file is read again at each use, so that an edit needs no restart.
std::optional<QString> file_setting(const QString& key) {
    auto value = load_setting(key.toStdString());
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

// A key that is present with an empty value gives an empty string, not the fallback, because
// value_or applies only to none.
QString setting(const QString& key, const char* fallback) {
    return file_setting(key).value_or(QString::fromUtf8(fallback));
}

}  // namespace

std::optional<QString> setting_value(const QString& text, const QString& key) {
    auto value = parse_setting(text.toStdString(), key.toStdString());
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

QString support_contact_text() {
    return setting("SUPPORT_CONTACT", DEFAULT_SUPPORT_CONTACT);
}

QString notice_url() {
    return setting("NOTICE_URL", "");
}

QString notice_fallback() {
    return setting("NOTICE_FALLBACK", DEFAULT_NOTICE_FALLBACK);
}

}  // namespace kvo::ui
