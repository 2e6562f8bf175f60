/*
 * Creates the window's status bar, installs it on the window and adds three permanent labels left
 * to right: problems, left-out and note. Only problems has stretch 1 and word wrap, so it takes
 * the spare width and can grow to several lines. Problems and left-out start hidden until other
 * code fills and shows them.
 */
#include "status_line.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

namespace kvo::ui {

StatusLine add_status_line(QMainWindow* window) {
    StatusLine s;
    s.bar = new QStatusBar(window);
    s.bar->setObjectName("statusBar");
    window->setStatusBar(s.bar);
    s.note = new QLabel(
        "备注：此软件免费，但盈亏及交易需适配KavoEA量化软件，方可手机、服务器等四端云控。", s.bar);
    s.note->setObjectName("noteLabel");
    s.left_out = new QLabel(s.bar);
    s.left_out->setObjectName("leftOutLabel");
    s.left_out->hide();
    s.problems = new QLabel(s.bar);
    s.problems->setObjectName("problemsLabel");
    s.problems->setWordWrap(true);
    s.problems->hide();
    s.bar->addPermanentWidget(s.problems, 1);
    s.bar->addPermanentWidget(s.left_out);
    s.bar->addPermanentWidget(s.note);
    return s;
}

}  // namespace kvo::ui
