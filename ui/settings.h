// Settings of a deployment of the window (chosen at build time).
#pragma once

#include <QString>

namespace kvo::ui {

// Text of the support-contact label at the top right of the window.
QString support_contact_text();

}  // namespace kvo::ui
