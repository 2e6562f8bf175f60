// The window's Chinese texts can be drawn with the fonts the window uses: on a
// machine without a CJK font every one of them would show as empty boxes.
#include <QAbstractButton>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeView>
#include <algorithm>

#include "main_window.h"
#include "message_box.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

// The characters of `text` that `font` (with Qt's fallback fonts for what it
// lacks) can only draw as the missing-glyph box.
QString undrawable(const QString& text, const QFont& font) {
    QString missing;
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (one.trimmed().isEmpty()) continue;
        QTextLayout layout(one, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes())
                if (glyph == 0) missing += one;
    }
    return missing;
}

bool has_chinese(const QString& text) {
    for (QChar c : text)
        if (c.script() == QChar::Script_Han) return true;
    return false;
}

class WindowFontsTest : public testing_support::WindowFixture {
  protected:
    // Every text the user reads in the window, with the font it is drawn in.
    std::vector<std::pair<QString, QFont>> window_texts(MainWindow& w) {
        std::vector<std::pair<QString, QFont>> out;
        out.emplace_back(w.windowTitle(), QApplication::font("QWidget"));
        for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
            out.emplace_back(b->text(), b->font());
        for (QLabel* l : w.findChildren<QLabel*>()) {
            QTextDocument doc;
            doc.setHtml(l->text());
            out.emplace_back(Qt::mightBeRichText(l->text()) ? doc.toPlainText() : l->text(),
                             l->font());
        }
        for (QHeaderView* h : {parts(w).tree()->header(), parts(w).mgmt()->horizontalHeader()})
            for (int c = 0; c < h->count(); ++c)
                out.emplace_back(h->model()->headerData(c, Qt::Horizontal).toString(), h->font());
        for (int i = 0; i < parts(w).list_count(); ++i)
            for (int c = 0; c < parts(w).tree()->model()->columnCount(); ++c)
                out.emplace_back(parts(w).list_row(i)->text(c), parts(w).tree()->font());
        for (int r = 0; r < parts(w).mgmt()->model()->rowCount(); ++r)
            for (int c = 0; c < parts(w).mgmt()->model()->columnCount(); ++c)
                if (auto item = parts(w).cell(r, c))
                    out.emplace_back(item->text(), parts(w).mgmt()->font());
        return out;
    }
};

TEST_F(WindowFontsTest, EveryChineseTextHasItsGlyphs) {
    add_terminal(1, "5001");
    add_terminal(2, "5002");
    write_status(1, "login=5001|balance=1000|equity=1010|day_pnl=5|pnl=10");
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (QWidget* child : w.findChildren<QWidget*>()) child->ensurePolished();

    auto texts = window_texts(w);
    // texts the window shows in other states, in the fonts of the widgets that show them
    for (const char* state : {"启动中", "○ 离线", "● 在线"})
        texts.emplace_back(state, parts(w).tree()->font());
    texts.emplace_back("浮亏超限", parts(w).button("riskAlarmButton")->font());
    for (const char* button : {"是", "否", "确定", "取消"})
        texts.emplace_back(button, QApplication::font("QPushButton"));

    QStringList checked;
    for (const auto& [text, font] : texts) {
        if (!has_chinese(text)) continue;
        checked << text;
        EXPECT_EQ(undrawable(text, font).toStdString(), "")
            << "drawn as boxes in \"" << font.family().toStdString()
            << "\": " << text.toStdString();
    }
    // the title, buttons, labels, both headers, the rows and the status bar were all looked at
    for (const char* text : {"KavoMT5多开管理器", "一键全平", "账户列表", "服务器", "今日盈亏",
                             "德璞", "○ 离线", "全局风控"})
        EXPECT_TRUE(checked.contains(text)) << text;
    EXPECT_TRUE(std::any_of(checked.begin(), checked.end(),
                            [](const QString& t) { return t.startsWith("备注："); }));
    screenshot(w, "main_window_fonts");
}

}  // namespace
}  // namespace kvo::ui
