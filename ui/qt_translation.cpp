/*
 * Looks for Qt's Chinese translation in two folders and installs the first one that loads.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace kvo::ui {

bool install_qt_chinese() {
    // Static, because installTranslator keeps only a pointer and the translator must outlive the
    // installation.
    static QTranslator translator;  // as long as the application
    const QStringList folders{QCoreApplication::applicationDirPath() + "/translations",
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // The folder beside the program is tried first, so its file wins over Qt's own.
    for (const QString& folder : folders)
        if (translator.load("qtbase_zh_CN", folder))
            return QCoreApplication::installTranslator(&translator);
    return false;
}

}  // namespace kvo::ui
