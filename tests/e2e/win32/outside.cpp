// Outside the program on Windows: the system's process list (Toolhelp, the
// image path of each process) and its top-level windows. Under Wine these are
// the processes and windows of the test's own prefix.
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <QDir>

#include "outside.h"

namespace kvo::e2e {
namespace {

// Opens the process with limited query rights and reads its full image path; a process that cannot
// be opened or whose path cannot be read gives an empty string, which never matches a wanted
// program. On success the call sets size to the characters written without the terminator, so
// exactly the path is taken.
QString image_path(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t path[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    return ok ? QString::fromWCharArray(path, static_cast<int>(size)) : QString();
}

// Reads at most 511 characters plus the terminator; a window without a title gives an empty
// string.
QString window_title(HWND window) {
    wchar_t title[512];
    const int n = GetWindowTextW(window, title, 512);
    return n > 0 ? QString::fromWCharArray(title, n) : QString();
}

}  // namespace

// Slashes become backslashes before comparing, so "C:/t/terminal64.exe" and "c:\T\terminal64.exe"
// count as the same program. A failed snapshot counts 0.
int processes_of(const QString& program) {
    const QString wanted = QDir::toNativeSeparators(program);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (image_path(entry.th32ProcessID).compare(wanted, Qt::CaseInsensitive) == 0) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

QString window_geometry(const QString& login) {
    struct Search {
        QString prefix;
        QString found;
    } search{login + " - ", {}};
    // The lambda captures nothing, so it converts to the plain callback EnumWindows takes; the
    // search state travels through the LPARAM.
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            RECT r;
            if (!IsWindowVisible(window) || !window_title(window).startsWith(s->prefix) ||
                !GetWindowRect(window, &r))
                return TRUE;
            s->found = QString("%1,%2 %3x%4")
                           .arg(r.left)
                           .arg(r.top)
                           .arg(r.right - r.left)
                           .arg(r.bottom - r.top);
            // Stops the enumeration, so the first visible window in enumeration order whose title
            // starts with "login - " wins.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace kvo::e2e
