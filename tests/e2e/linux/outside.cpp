// Outside the program on Linux: pgrep and /proc for the processes, xwininfo
// for the X windows.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include "outside.h"

namespace kvo::e2e {
namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// The processes of this machine (its Wine prefix) whose command line names the
// program (the stand-in runs with its Windows path as argv[0], as under Wine).
// Other tests may run terminals of the same name in prefixes of their own at
// the same time.
int processes_of(const QString& program) {
    const QByteArray prefix = "WINEPREFIX=" + qgetenv("WINEPREFIX") + '\0';
    int count = 0;
    const QString pids = run("pgrep", {"-f", QRegularExpression::escape(program)});
    for (const QString& pid : pids.split('\n', Qt::SkipEmptyParts)) {
        QFile environ("/proc/" + pid.trimmed() + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(prefix)) ++count;
    }
    return count;
}

QString window_geometry(const QString& login) {
    const QString tree = run("xwininfo", {"-root", "-tree"});
    for (const QString& line : tree.split('\n')) {
        if (!line.contains("\"" + login + " - ")) continue;
        const QString id = line.trimmed().section(' ', 0, 0);
        const QString info = run("xwininfo", {"-id", id});
        QString x, y, w, h;
        for (const QString& l : info.split('\n')) {
            const QString t = l.trimmed();
            if (t.startsWith("Absolute upper-left X:")) x = t.section(':', 1).trimmed();
            if (t.startsWith("Absolute upper-left Y:")) y = t.section(':', 1).trimmed();
            if (t.startsWith("Width:")) w = t.section(':', 1).trimmed();
            if (t.startsWith("Height:")) h = t.section(':', 1).trimmed();
        }
        return QString("%1,%2 %3x%4").arg(x, y, w, h);
    }
    return {};
}

}  // namespace kvo::e2e
