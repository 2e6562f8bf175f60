// GoogleTest inside one QApplication; no message box ever opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "message_box.h"
#include "theme.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // icon files and fake machines go to a temporary folder of this run
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QApplication app(argc, argv);
    kvo::ui::use_fusion_style();  // as the manager draws itself
    kvo::ui::MessageBox::set_test_mode(true);
    return RUN_ALL_TESTS();
}
