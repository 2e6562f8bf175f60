/*
 * Writes a .lnk shortcut through COM: it fills an IShellLinkW and saves it through its
 * IPersistFile. COM is initialized single-threaded for the call and uninitialized only when that
 * initialization succeeded. ComPtr releases each interface, and each argument is quoted with
 * quote_arg and joined with spaces.
 */
#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

namespace kvo::platform {

const std::string_view SHORTCUT_EXTENSION = ".lnk";

namespace {

using win32::quote_arg;

// Releases a COM interface on every path out.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    // Hands out the empty slot for CoCreateInstance or QueryInterface to fill.
    T** put() { return &p; }
    T* operator->() const { return p; }
};

std::wstring plain_path(std::string_view path) {
    std::wstring w = win32::widen(path);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

}  // namespace

bool create_shortcut(std::string_view path, const Shortcut& s) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // a thread already in the multithreaded apartment can still use the object
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return false;
    bool ok = false;
    {
        // The inner scope releases both interfaces before CoUninitialize runs below.
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        std::wstring args;
        for (const std::string& a : s.arguments) {
            if (!args.empty()) args += L' ';
            args += quote_arg(win32::widen(a));
        }
        // The chain stops at the first failing step. If SetPath fails, nothing is saved and ok
        // stays false.
        ok = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(link.put()))) &&
             SUCCEEDED(link->SetPath(plain_path(s.target).c_str())) &&
             SUCCEEDED(link->SetArguments(args.c_str())) &&
             SUCCEEDED(link->SetWorkingDirectory(plain_path(s.working_dir).c_str())) &&
             SUCCEEDED(link->SetDescription(win32::widen(s.description).c_str())) &&
             SUCCEEDED(link->SetShowCmd(s.minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL)) &&
             SUCCEEDED(
                 link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) &&
             SUCCEEDED(file->Save(win32::host_path(path).c_str(), TRUE));
    }
    // S_FALSE, meaning COM was already initialized on this thread, also counts as SUCCEEDED and
    // needs its own CoUninitialize. RPC_E_CHANGED_MODE does not.
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

}  // namespace kvo::platform
