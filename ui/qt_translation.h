// Qt's own texts in Chinese, as the rest of the window: the edit menu of text
// and number boxes (撤消, 剪切, 复制, 粘贴, 全选) and the standard buttons
// a dialog does not name itself.
#pragma once

namespace kvo::ui {

// Installs Qt's Chinese translation (qtbase_zh_CN.qm) in the running
// application, from "translations" beside the program (the Windows release)
// or else from Qt's own translations folder. False when neither has it: Qt's
// texts then stay English.
bool install_qt_chinese();

}  // namespace kvo::ui
