// Qt's own texts in the window are Chinese too: the edit menu Qt gives every
// text and number box.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <memory>

#include "qt_translation.h"

namespace kvo::ui {
namespace {

TEST(QtTranslation, TheEditMenuOfANumberBoxIsChinese) {
    ASSERT_TRUE(install_qt_chinese());
    QSpinBox box;  // as the count of terminals to create
    auto* edit = box.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    const QString all = texts.join(" | ");
    for (const char* chinese : {"撤消", "剪切", "复制", "粘贴", "全选"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(chinese))) << all.toStdString();
    EXPECT_FALSE(all.contains("Copy")) << all.toStdString();
}

}  // namespace
}  // namespace kvo::ui
