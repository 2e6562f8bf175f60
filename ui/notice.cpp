/*
 * Fetches the notice over HTTP, turns its plain text into escaped rich text and shows it in a
 * modal dialog with a cut-down right-click menu. show_notice calls fetch_notice and falls back to
 * notice_fallback() when that gives none, then passes the text through notice_html into a
 * read-only view. The view's right-click goes to notice_context_menu. The fetch runs a local event
 * loop, so the window stays painted but takes no clicks or keys until the reply ends or the
 * deadline aborts it.
 */
#include "notice.h"

#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "main_window.h"
#include "settings.h"
#include "theme.h"

namespace kvo::ui {
namespace {

// Busy cursor for the life of the object.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Ampersand, angle brackets, quotation mark and apostrophe as entities.
QString escaped(QString text) {
    // the ampersand first, so that no entity is escaped twice
    return text.replace('&', "&amp;")
        .replace('<', "&lt;")
        .replace('>', "&gt;")
        .replace('"', "&quot;")
        .replace('\'', "&#x27;");
}

}  // namespace

std::optional<QString> fetch_notice() {
    // Trimmed first, so surrounding spaces or a trailing newline in the setting do not make the
    // address invalid.
    const QUrl url(notice_url().trimmed(), QUrl::StrictMode);
    // A rejected address returns before any request is made, so no busy cursor is shown.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != "http" && url.scheme() != "https"))
        return std::nullopt;

    // Declared before the manager and the reply, so it is destroyed after them and the cursor is
    // restored only once both are gone.
    BusyCursor busy;
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, "kvo-manager/1.0");
    request.setTransferTimeout(NOTICE_TIMEOUT_MS);
    // The caller owns the reply; the unique_ptr deletes it on every return, and it is destroyed
    // before the manager that made it.
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    // The whole fetch, not only each wait, is bounded: a server that trickles
    // bytes must not hold the window longer than a silent one.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // abort() makes the reply finish with an error, which quits the loop below and turns the
    // result into none.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(NOTICE_TIMEOUT_MS);
    // Finished-before-exec is checked so the loop does not wait for a finished signal that was
    // already emitted.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (reply->error() != QNetworkReply::NoError) return std::nullopt;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return std::nullopt;
    // fromUtf8 replaces invalid byte sequences.
    return QString::fromUtf8(reply->readAll());
}

QString notice_html(const QString& raw) {
    // CRLF is matched as a single break; each other character listed breaks on its own.
    static const QRegularExpression line_break("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]");
    QString body;
    bool title_done = false;
    for (const QString& raw_line : raw.split(line_break)) {
        const QString line = raw_line.trimmed();
        if (line.isEmpty()) continue;
        // Any line with a bar is an account line, wherever it stands; fields after the third are
        // ignored and missing ones are empty, so "Demo|srv1" gives an empty account.
        if (line.contains('|')) {
            const QStringList fields = line.split('|');
            auto field = [&](int i) {
                return i < fields.size() ? escaped(fields[i].trimmed()) : QString();
            };
            // The three-argument arg substitutes in one pass, so a "%2" inside a field is not
            // replaced again.
            body += QString(
                        "<span style=\"font-weight:bold;\">%1</span>&nbsp;&nbsp;服务器：%2"
                        "&nbsp;&nbsp;&nbsp;账号：%3<br><br>")
                        .arg(field(0), field(1), field(2));
        } else if (!title_done) {
            // Only the first non-account line becomes the title, even when account lines come
            // before it.
            title_done = true;
            body +=
                QString("<span style=\"font-weight:bold;\">%1</span><br><br>").arg(escaped(line));
        } else {
            body += escaped(line) + "<br><br>";
        }
    }
    // in the board's own font (the style's list of families): a family named
    // here would fall back to a serif font where it is missing, as under Wine
    return "<div>" + body + "</div>";
}

void notice_context_menu(QTextEdit* view, const QPoint& pos) {
    // The standard menu is taken and emptied, and only the two entries are added; the caller owns
    // it, so the unique_ptr deletes it when exec returns.
    std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
    menu->clear();
    menu->addAction("复制", view, &QTextEdit::copy);
    menu->addAction("全选", view, &QTextEdit::selectAll);
    // pos comes in viewport coordinates and exec needs global ones.
    menu->exec(view->viewport()->mapToGlobal(pos));
}

void MainWindow::show_notice() {
    const std::optional<QString> fetched = fetch_notice();
    const QString text = fetched ? *fetched : notice_fallback();

    // On the stack: every widget created with &dlg as parent is deleted with it when this method
    // returns.
    QDialog dlg(this);
    dlg.setWindowTitle("观摩账号");
    dlg.setWindowIcon(QIcon(kvo_pixmap(32)));
    dlg.resize(520, 420);
    dlg.setObjectName("noticeBoard");
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(18, 14, 18, 14);
    lay->setSpacing(0);

    auto* view = new QTextEdit(&dlg);
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setHtml(notice_html(text));
    view->setObjectName("noticeText");
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The dialog is the connection's context, so the connection ends with the dialog.
    connect(view, &QTextEdit::customContextMenuRequested, &dlg, [this, view](const QPoint& pos) {
        guard([view, pos] { notice_context_menu(view, pos); })();
    });
    lay->addWidget(view, 1);

    auto* hint =
        new QLabel("提示：以上为观摩账户，仅供查看行情与策略运行，密码勿用于实盘交易。", &dlg);
    hint->setWordWrap(true);
    hint->setProperty("kind", "hint");
    lay->addWidget(hint);
    dlg.exec();
}

}  // namespace kvo::ui
