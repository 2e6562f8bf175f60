/*
 * These tests cover the notice feature. A notice is fetched over HTTP from the NOTICE_URL in the
 * settings file, turned into HTML, and shown in a read-only dialog; a built-in fallback text is
 * used when nothing can be fetched. NoticeServer is an in-process TCP listener on a free local
 * port. It answers one request with a canned raw HTTP response, or holds the connection open, and
 * records the request bytes and whether a wait cursor was set at that moment. Each fixture test
 * first writes settings that point at such a server, then calls fetch_notice or opens the window.
 * The remaining tests call the free functions notice_html, setting_value and notice_context_menu
 * directly.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <vector>

#include "main_window.h"
#include "notice.h"
#include "settings.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

// An HTTP endpoint on 127.0.0.1 inside the test: answers the first request
// with the canned response, or never (silent), and notes what it saw.
class NoticeServer {
  public:
    // Port 0 lets the system pick a free port, which url() later reads back. Each accepted socket
    // appends its bytes to one shared request buffer and answers once the header block is
    // complete. After that, answered blocks any second reply.
    explicit NoticeServer(QByteArray response) : response_(std::move(response)) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    request += socket->readAll();
                    // A GET carries no body, so the blank line "\r\n\r\n" marks a complete
                    // request. Partial reads just accumulate until it arrives.
                    if (answered || !request.contains("\r\n\r\n")) return;
                    answered = true;
                    // The override cursor is sampled while the client is waiting for the reply.
                    // This is how the tests know fetch_notice shows a wait cursor during the
                    // request.
                    const QCursor* cursor = QGuiApplication::overrideCursor();
                    busy_cursor = cursor && cursor->shape() == Qt::WaitCursor;
                    // An empty canned response makes a silent server: the connection stays open
                    // with no reply, so the client has to give up on its own.
                    if (response_.isEmpty()) return;  // silent: hold the connection open
                    socket->write(response_);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    // Builds the address from the port actually bound, so several servers in one test never clash.
    QString url() const {
        return QString("http://127.0.0.1:%1/cloud/notice").arg(server_.serverPort());
    }

    // Builds a raw HTTP/1.1 response. Content-Length counts bytes, not characters: for the body
    // "观摩\r\nA|B|C" that is 6 + 2 + 5 = 13, because each of the two Chinese characters takes 3
    // bytes in UTF-8.
    static QByteArray reply(const char* status, const QByteArray& body) {
        return QByteArray("HTTP/1.1 ") + status +
               "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
               "Content-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // Public so tests can read what the client sent and when. These fields are written only from
    // the socket's readyRead handler.
    QByteArray request;
    bool answered = false;
    bool busy_cursor = false;

  private:
    QTcpServer server_;
    QByteArray response_;
};

class NoticeTest : public testing_support::WindowFixture {
  protected:
    // Writes settings text consisting of the single NOTICE_URL line, so each case points
    // fetch_notice at its own server.
    void point_at(const QString& url) { write_settings("NOTICE_URL=" + url.toStdString() + "\n"); }
};

TEST_F(NoticeTest, FetchTakesOnlyAStatus200) {
    struct Case {
        const char* what;
        QByteArray response;
        std::optional<QString> expected;
    };
    // Only a 200 yields a value, and an empty 200 yields "" rather than nullopt. An invalid 0xFF
    // byte decodes to U+FFFD. The literal is split after \xff because otherwise the hex escape
    // would also swallow the following b.
    const std::vector<Case> cases = {
        {"200 with a body", NoticeServer::reply("200 OK", "观摩\r\nA|B|C"),
         QString("观摩\r\nA|B|C")},
        {"200 empty", NoticeServer::reply("200 OK", ""), QString("")},
        {"bad UTF-8",
         NoticeServer::reply("200 OK",
                             "a\xff"
                             "b"),
         QString("a\uFFFDb")},
        {"404", NoticeServer::reply("404 Not Found", "gone"), std::nullopt},
        {"500", NoticeServer::reply("500 Internal Server Error", "x"), std::nullopt},
        {"silent", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh server on a fresh port, destroyed at the end of the iteration.
        NoticeServer server(c.response);
        point_at(server.url());
        // For the silent case this returns only once the fetch has timed out; the call must not
        // block forever.
        EXPECT_EQ(fetch_notice(), c.expected) << c.what;
        EXPECT_TRUE(server.answered) << c.what;
        EXPECT_TRUE(server.busy_cursor) << c.what;
        // The wait cursor must be gone after every outcome, including errors and timeouts.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.what;
        EXPECT_TRUE(server.request.startsWith("GET /cloud/notice HTTP/1.1\r\n")) << c.what;
        EXPECT_TRUE(server.request.contains("\r\nUser-Agent: kvo-manager/1.0\r\n")) << c.what;
    }
}

TEST_F(NoticeTest, AddressesThatAreNotFetched) {
    quint16 closed_port = 0;
    {
        // Listening and then destroying the probe leaves a local port that was just free, so a
        // fetch there is expected to be refused rather than answered.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    // An empty or blank URL, non-HTTP schemes, unparsable text and a closed port must all give
    // nullopt without setting a wait cursor.
    for (QString url : {QString(), QString("   "), QString("file:///etc/hostname"),
                        QString("ftp://127.0.0.1/cloud/notice"), QString("not a url"),
                        QString("http://127.0.0.1:%1/cloud/notice").arg(closed_port)}) {
        point_at(url);
        EXPECT_EQ(fetch_notice(), std::nullopt) << url.toStdString();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// The cases show the rules. The output is always wrapped in one div. \n, \r\n, \r and U+2028 all
// break lines. Blank lines are dropped and each kept line is trimmed and ends in two <br>. The
// first line without '|' is bold, and later ones are plain. A line with '|' becomes bold first
// field, then 服务器 and 账号 with its second and third trimmed fields; any further fields are dropped.
// & " ' < > are escaped.
TEST(NoticeHtmlTest, LineRules) {
    const QString div = "<div>";
    const QString bold = "<span style=\"font-weight:bold;\">";
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"A|B", bold + "A</span>&nbsp;&nbsp;服务器：B&nbsp;&nbsp;&nbsp;账号：<br><br>"},
        {" A | B | 123 | extra ",
         bold + "A</span>&nbsp;&nbsp;服务器：B&nbsp;&nbsp;&nbsp;账号：123<br><br>"},
        {"<b>x</b>", bold + "&lt;b&gt;x&lt;/b&gt;</span><br><br>"},
        {"T\nP1\n\n  P2  ", bold + "T</span><br><br>P1<br><br>P2<br><br>"},
        {"A|B|C\r\nTitle\rPara",
         bold + "A</span>&nbsp;&nbsp;服务器：B&nbsp;&nbsp;&nbsp;账号：C<br><br>" + bold +
             "Title</span><br><br>Para<br><br>"},
        {"T\n&\"'<>|<i>", bold + "T</span><br><br>" + bold +
                              "&amp;&quot;&#x27;&lt;&gt;</span>&nbsp;&nbsp;服务器：&lt;i&gt;"
                              "&nbsp;&nbsp;&nbsp;账号：<br><br>"},
        {QString("T\u2028P"), bold + "T</span><br><br>P<br><br>"},
    };
    for (const auto& [raw, body] : cases)
        EXPECT_EQ(notice_html(raw), div + body + "</div>") << raw.toStdString();
}

TEST_F(NoticeTest, DialogShowsTheFetchedNotice) {
    NoticeServer server(
        NoticeServer::reply("200 OK", "服务商 <Demo>\nGold|Demo-Server|8001\n第二段"));
    point_at(server.url());
    MainWindow w;
    EXPECT_TRUE(parts(w).button("notice")->isEnabled());
    QString plain;
    // Armed before the click so the callback runs while the dialog is modal. An ASSERT inside it
    // returns only from the lambda, after which plain stays empty and the checks below fail.
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "观摩账号");
        EXPECT_EQ(dlg->parentWidget(), &w);
        // The dialog has a fixed size and no buttons, so it is closed by the window frame (or here
        // by the watch's return), never by an OK button.
        EXPECT_EQ(dlg->size(), QSize(520, 420));
        EXPECT_TRUE(dlg->findChildren<QPushButton*>().isEmpty());
        auto* view = dlg->findChild<QTextEdit*>();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isReadOnly());
        EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
        screenshot(*dlg, "notice_board");
        plain = view->toPlainText();
        auto* hint = dlg->findChild<QLabel*>();
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->text(),
                  "提示：以上为观摩账户，仅供查看行情与策略运行，密码勿用于实盘交易。");
    });
    QTest::mouseClick(parts(w).button("notice"), Qt::LeftButton);
    EXPECT_TRUE(watch->seen);
    // The angle brackets survive as text, which shows that notice_html escaped them. The &nbsp;
    // runs come back as two and three spaces in the plain text.
    EXPECT_TRUE(plain.contains("服务商 <Demo>"));  // shown literally
    EXPECT_TRUE(plain.contains("Gold  服务器：Demo-Server   账号：8001"));
    EXPECT_TRUE(plain.contains("第二段"));
}

TEST_F(NoticeTest, UnreachableEndpointShowsTheBuiltInNotice) {
    NoticeServer server(NoticeServer::reply("404 Not Found", "gone"));
    // Spaces around '=' are accepted. In the file the fallback holds backslash-n sequences, which
    // setting_value turns into line breaks. The 404 makes fetch_notice fail, so the fallback is
    // shown.
    write_settings("NOTICE_URL = " + server.url().toStdString() +
                   "\nNOTICE_FALLBACK=联系 小助手\\n备用|Srv-1|42\\n欢迎\n");
    MainWindow w;
    QString plain;
    auto watch = on_next_modal<QDialog>([&](QDialog* dlg) {
        auto* view = dlg->findChild<QTextEdit*>();
        ASSERT_NE(view, nullptr);
        plain = view->toPlainText();
    });
    w.show_notice();
    EXPECT_TRUE(watch->seen);
    EXPECT_TRUE(server.answered);
    EXPECT_TRUE(plain.contains("联系 小助手"));
    EXPECT_TRUE(plain.contains("备用  服务器：Srv-1   账号：42"));
    EXPECT_TRUE(plain.contains("欢迎"));
}

TEST_F(NoticeTest, WithoutSettingsTheBuiltInNoticeHasItsForm) {
    MainWindow w;
    // With no settings file the URL is empty. The built-in fallback keeps the notice's own form: a
    // title line without '|', then a line with exactly three '|'-separated fields.
    EXPECT_EQ(notice_url(), "");
    const QStringList lines = notice_fallback().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_FALSE(lines.first().contains('|'));
    EXPECT_EQ(lines[1].count('|'), 2);
    EXPECT_EQ(parts(w).clock()->text(), "技术支持：请联系您的服务商");
}

TEST_F(NoticeTest, SupportContactComesFromTheSettingsFile) {
    // A UTF-8 byte order mark, a comment, a section header and CRLF line ends must not stop
    // SUPPORT_CONTACT from being read.
    write_settings(
        "\xEF\xBB\xBF# deployment\r\n[kvo_manager]\r\nSUPPORT_CONTACT=客服微信：kavo-help\r\n");
    MainWindow w;
    EXPECT_EQ(parts(w).clock()->text(), "客服微信：kavo-help");
}

// Lines starting with ; or # and section headers are skipped, as are lines without '='. Only the
// first '=' splits, so x=y stays inside the value. Values are trimmed, and a key given twice takes
// its last value. An empty value is "" rather than nullopt. In the value, backslash-n becomes a
// newline and a doubled backslash becomes one backslash, so the following n stays a letter.
TEST(SettingsTest, ValueLines) {
    const QString text =
        "; comment\n# NOTICE_URL=http://commented\n[section]\nnotice_url = http://a/cloud/notice \n"
        "SUPPORT_CONTACT=\nNOTICE_FALLBACK=one\\ntwo\\\\n|x=y\nNOTICE_URL=http://b/cloud/notice\n"
        "no equals sign\n";
    EXPECT_EQ(setting_value(text, "NOTICE_URL"),
              QString("http://b/cloud/notice"));  // the last wins
    EXPECT_EQ(setting_value(text, "SUPPORT_CONTACT"), QString(""));
    EXPECT_EQ(setting_value(text, "NOTICE_FALLBACK"), QString("one\ntwo\\n|x=y"));
    EXPECT_EQ(setting_value(text, "MISSING"), std::nullopt);
    EXPECT_EQ(setting_value("", "NOTICE_URL"), std::nullopt);
}

// notice_context_menu does not return while its menu is open. A 10 ms poll therefore finds the
// menu from outside, records its entries, triggers 全选 and closes it. The single-shot timer only
// keeps a missing menu from hanging the run.
TEST(NoticeMenuTest, OnlyCopyAndSelectAll) {
    QTextEdit view;
    view.setReadOnly(true);
    view.setPlainText("some notice text");
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QStringList entries;
    bool found = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // activePopupWidget is null until the menu is on screen, so early ticks just return and
        // the poll keeps running.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll.stop();
        found = true;
        for (QAction* a : menu->actions()) entries << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == "全选") a->trigger();
        menu->close();
    });
    poll.start();
    QTimer give_up;  // a menu that never shows must not hang the test
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    give_up.start(10000);
    notice_context_menu(&view, QPoint(5, 5));
    EXPECT_TRUE(found);
    EXPECT_EQ(entries, (QStringList{"复制", "全选"}));
    EXPECT_EQ(view.textCursor().selectedText(), "some notice text");
}

}  // namespace
}  // namespace kvo::ui
