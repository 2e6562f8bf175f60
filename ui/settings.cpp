#include "settings.h"

namespace kvo::ui {

QString support_contact_text() { return QString::fromUtf8(KVO_SUPPORT_CONTACT); }

}  // namespace kvo::ui
