// The theme reaches the window's parts: the application sheet gives each part
// its look by object name, so a renamed part or a mistyped rule shows here.
#include "theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "status_line.h"
#include "top_bar.h"

namespace kvo::ui {
namespace {

// The colour a button shows half way down its left edge, inside its border.
QColor fill_of(QPushButton* b) {
    const QImage img = b->grab().toImage();
    return img.pixelColor(4, img.height() / 2);
}

TEST(ThemeTest, TheWindowsPartsTakeTheirLooksFromTheApplicationSheet) {
    QMainWindow window;
    window.setStyleSheet(app_style_sheet());
    auto* root = new QWidget(&window);
    window.setCentralWidget(root);
    auto* column = new QVBoxLayout(root);
    const TopBar top = add_top_bar(root, column);
    const StatusLine status = add_status_line(&window);
    window.resize(800, 300);
    window.show();

    // raised buttons: their hue (degrees) names their colour; the plain
    // button of the sheet is a dull blue-grey (about 215, barely saturated)
    struct Button {
        QPushButton* button;
        int hue;
    };
    for (auto [button, hue] : {Button{top.history, 216}, Button{top.events, 186},
                               Button{top.notice, 32}, Button{top.risk_alarm, 3}}) {
        const QColor c = fill_of(button);
        EXPECT_GT(c.hsvSaturation(), 150) << button->objectName().toStdString();
        const int off = std::abs(c.hsvHue() - hue);
        EXPECT_LE(std::min(off, 360 - off), 12)
            << button->objectName().toStdString() << " hue " << c.hsvHue();
    }

    struct Label {
        QLabel* label;
        const char* colour;
        int px;
    };
    for (auto [label, colour, px] :
         {Label{top.clock, FG2, 14}, Label{status.note, FG2, 11}, Label{status.left_out, AMBER, 12},
          Label{status.problems, RED, 12}}) {
        label->ensurePolished();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(colour))
            << label->objectName().toStdString();
        EXPECT_EQ(label->font().pixelSize(), px) << label->objectName().toStdString();
    }
}

TEST(ThemeTest, TheAlarmButtonBlinksBetweenTwoRedsAndReturnsToTheSheetsLook) {
    QWidget root;
    root.setStyleSheet(app_style_sheet());
    auto* column = new QVBoxLayout(&root);
    const TopBar top = add_top_bar(&root, column);
    root.show();
    const QColor normal = fill_of(top.risk_alarm);
    top.risk_alarm->setStyleSheet(alarm_button_style(AlarmLook::bright));
    const QColor bright = fill_of(top.risk_alarm);
    top.risk_alarm->setStyleSheet(alarm_button_style(AlarmLook::dim));
    const QColor dim = fill_of(top.risk_alarm);
    EXPECT_EQ(bright, QColor("#e04848"));
    EXPECT_EQ(dim, QColor("#8f1f1f"));
    top.risk_alarm->setStyleSheet(QString());
    EXPECT_EQ(fill_of(top.risk_alarm), normal);
}

// A selected row reads as clearly when the window is not the active one: the
// inactive selection's text is the theme's, not the platform's dim grey.
TEST(ThemeTest, TheSelectionsTextIsTheThemesActiveOrNot) {
    QMainWindow window;
    window.setStyleSheet(app_style_sheet());
    auto* tree = new QTreeView(&window);
    auto* table = new QTableView(&window);
    window.setCentralWidget(tree);
    table->ensurePolished();
    tree->ensurePolished();
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(tree), static_cast<QAbstractItemView*>(table)})
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            EXPECT_EQ(view->palette().color(group, QPalette::HighlightedText), QColor(FG))
                << view->metaObject()->className() << " " << group;
}

}  // namespace
}  // namespace kvo::ui
