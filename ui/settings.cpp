#include "settings.h"

#include <QRegularExpression>
#include <QStringList>
#include <string>

#include "ledger.h"
#include "platform/files.h"
#include "text.h"

namespace kvo::ui {
namespace {

const char* const DEFAULT_SUPPORT_CONTACT = "技术支持：请联系您的服务商";

const char* const DEFAULT_NOTICE_FALLBACK =
    "技术支持：请联系您的服务商　观摩密码：请向服务商索取\n"
    "观摩账户|请向服务商索取|请向服务商索取\n"
    "观摩账户仅供查看行情与策略运行，不构成任何投资建议。\n"
    "如需开通或了解更多，请联系您的服务商。";

// The settings text, read again at each use so that an edit needs no restart;
// empty when the file is missing or not text.
QString settings_text() {
    auto bytes = platform::read_file(path_join(_app_dir(), SETTINGS_FILE));
    if (!bytes) return {};
    auto decoded = decode_strict(*bytes, Utf16Marks::le_only);
    return decoded ? QString::fromStdString(decoded->text) : QString();
}

QString unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            if (value[i + 1] == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (value[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

QString setting(const QString& key, const char* fallback) {
    return _setting_value(settings_text(), key).value_or(QString::fromUtf8(fallback));
}

}  // namespace

std::optional<QString> _setting_value(const QString& text, const QString& key) {
    static const QRegularExpression line_break("\r\n|\n|\r");
    std::optional<QString> found;
    for (const QString& raw : text.split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';') || line.startsWith('['))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        // the last line of a key wins, as when a line is added below the old one
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            found = unescape(line.mid(eq + 1).trimmed());
    }
    return found;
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
