// The theme's raised buttons: the style sheets the window's small buttons take by name.
#include "theme.h"

#include <gtest/gtest.h>

namespace kvo::ui {
namespace {

TEST(ThemeTest, RaisedButtonsTakeTheColoursOfTheirName) {
    const QString gradient = "qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 %1,stop:1 %2)";
    struct Case {
        const char* name;
        int padding_px, font_px;
        const char *top, *bottom, *border, *edge, *hover_top, *hover_bottom, *pressed;
    };
    const Case cases[] = {
        {"green", 10, 12, "#3fba58", "#23893a", "#1c7030", "#185f29", "#4cc668", "#2a9a43",
         "#23893a"},
        {"danger", 14, 13, "#ff6a5f", "#d83a32", "#b52e27", "#9c2721", "#ff7d73", "#e8483f",
         "#d83a32"},
        {"amber", 16, 13, "#f0a13a", "#d9821f", "#b56a15", "#9a5a10", "#f7b04c", "#e8922c",
         "#d9821f"},
    };
    for (const Case& c : cases) {
        const QString expected =
            QString(
                "QPushButton{background:%1;color:white;border:1px solid %2;"
                "border-bottom:2px solid %3;border-radius:5px;padding:0 %4px;font-size:%5px;"
                "font-weight:bold;}QPushButton:hover{background:%6;}"
                "QPushButton:pressed{background:%7;border-bottom:1px solid %3;}")
                .arg(gradient.arg(c.top, c.bottom), c.border, c.edge)
                .arg(c.padding_px)
                .arg(c.font_px)
                .arg(gradient.arg(c.hover_top, c.hover_bottom), c.pressed);
        EXPECT_EQ(raised_button_style(c.name, c.padding_px, c.font_px), expected) << c.name;
    }
    EXPECT_EQ(raised_button_style("no such colour", 10, 12), "");
}

}  // namespace
}  // namespace kvo::ui
