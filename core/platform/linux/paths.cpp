/*
 * Translates between Windows-style paths inside a Wine prefix and host Linux paths. wine_prefix
 * locates the prefix. to_host maps a drive letter through the prefix's dosdevices entries and
 * matches missing components ignoring case. to_windows maps a host path back to the drive whose
 * resolved target covers it best. The remaining functions give fixed Windows-side names built from
 * the Unix user name, plus the application and temporary directories.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace kvo::platform {
namespace {

std::optional<std::string> getenv_str(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Order: the USER variable, then the password database, then the literal "user".
std::string unix_user() {
    if (auto u = getenv_str("USER")) return *u;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return "user";
}

std::string unix_home() {
    if (auto h = getenv_str("HOME")) return *h;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

// lstat, so a dangling symbolic link still counts as existing.
bool lexists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case, or `name` itself.
std::string resolve_component(const std::string& dir, const std::string& name) {
    // Fast path: the name exists as written. Otherwise the first entry equal ignoring case wins;
    // if there is none, the name is returned unchanged.
    if (lexists(dir + "/" + name)) return name;
    DIR* d = opendir(dir.c_str());
    if (!d) return name;
    std::string want = to_lower(name), found = name;
    while (dirent* e = readdir(d)) {
        if (to_lower(e->d_name) == want) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    // Resolves links, "." and ".."; on failure the path is returned as given.
    if (realpath(p.c_str(), buf)) return buf;
    return p;
}

std::string strip_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string wine_prefix() {
    if (auto p = getenv_str("WINEPREFIX")) return strip_trailing_slashes(*p);
    return unix_home() + "/.wine";
}

std::string to_host(std::string_view path) {
    std::string p(path);
    // With the prefix /home/u/.wine, "D:\Data\x.txt" becomes
    // /home/u/.wine/dosdevices/d:/Data/x.txt.
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        const std::string drive =
            wine_prefix() + "/dosdevices/" +
            static_cast<char>(std::tolower(static_cast<unsigned char>(p[0]))) + ":";
        std::vector<std::string> comps;
        for (size_t pos = 2; pos < p.size();) {
            size_t next = p.find_first_of("\\/", pos);
            if (next == std::string::npos) next = p.size();
            std::string comp = p.substr(pos, next - pos);
            // Empty and "." components are dropped, so "C:\a\\b" yields a and b; ".." is kept.
            if (!comp.empty() && comp != ".") comps.push_back(std::move(comp));
            pos = next + 1;
        }
        auto joined = [&](size_t count) {
            std::string out = drive;
            for (size_t i = 0; i < count; ++i) out += "/" + comps[i];
            return out;
        };
        // Most paths exist as written: one lstat. Otherwise keep the longest
        // prefix that exists as written and match the rest ignoring case.
        size_t exact = comps.size();
        while (exact > 0 && !lexists(joined(exact))) --exact;
        std::string host = joined(exact);
        for (size_t i = exact; i < comps.size(); ++i)
            host += "/" + (comps[i] == ".." ? comps[i] : resolve_component(host, comps[i]));
        // "D:\" and "D:" both name the drive's root
        if (p.size() > 2 && (p.back() == '\\' || p.back() == '/') && host.back() != ':')
            host += '/';
        return host;
    }
    // Paths without a drive letter only have backslashes turned into slashes.
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::optional<std::string> to_windows(std::string_view host_path) {
    std::string dosdev = wine_prefix() + "/dosdevices";
    struct Drive {
        char letter;
        std::string target;
    };
    std::vector<Drive> drives;
    if (DIR* d = opendir(dosdev.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Letters are upper-cased, and targets are resolved with realpath so that they compare
            // as real directories.
            if (n.size() == 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0])))
                drives.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))),
                                  strip_trailing_slashes(real_path(dosdev + "/" + n))});
        }
        closedir(d);
    }
    auto match = [&](const std::string& host) -> std::optional<std::string> {
        const Drive* best = nullptr;
        for (const Drive& dr : drives) {
            const std::string& t = dr.target;
            bool covers =
                host == t || (host.size() > t.size() && host.compare(0, t.size(), t) == 0 &&
                              (t == "/" || host[t.size()] == '/'));
            if (!covers) continue;
            // Any drive other than Z outranks Z; at equal rank the longer target wins. With C: at
            // /home/u/.wine/drive_c and Z: at /, /home/u/.wine/drive_c/x maps to C:\x.
            auto rank = [](const Drive* x) { return x->letter == 'Z' ? 0 : 1; };
            if (!best || rank(&dr) > rank(best) ||
                (rank(&dr) == rank(best) && dr.target.size() > best->target.size()))
                best = &dr;
        }
        if (!best) return std::nullopt;
        // For a "/" target the whole path is kept, so /etc/hosts becomes Z:\etc\hosts.
        std::string rest = host.substr(best->target == "/" ? 0 : best->target.size());
        std::string out = std::string(1, best->letter) + ":";
        std::replace(rest.begin(), rest.end(), '/', '\\');
        // Guarantees a backslash after the colon; a path equal to the target gives "C:\".
        if (rest.empty() || rest[0] != '\\') out += '\\';
        out += rest;
        return out;
    };
    std::string host = strip_trailing_slashes(std::string(host_path));
    if (auto w = match(host)) return w;
    std::string resolved = real_path(host);
    // Retries with links resolved, but only when resolution changes the path.
    if (resolved != host) return match(resolved);
    return std::nullopt;
}

std::optional<std::string> windows_env(std::string_view name) {
    std::string n = to_lower(name);
    std::string user = unix_user();
    if (n == "appdata") return "C:\\users\\" + user + "\\AppData\\Roaming";
    if (n == "programfiles") return std::string("C:\\Program Files");
    if (n == "programfiles(x86)") return std::string("C:\\Program Files (x86)");
    if (n == "userprofile") return "C:\\users\\" + user;
    return std::nullopt;
}

std::string display_path(std::string_view path) {
    std::string out(path);
    // Only host paths starting with '/' are converted; Windows paths are returned unchanged.
    if (!out.empty() && out.front() == '/')
        for (char& c : out)
            if (c == '\\') c = '/';
    return out;
}

std::string home_dir() {
    return "C:\\users\\" + unix_user();
}

std::vector<char> drive_letters() {
    std::vector<char> out;
    std::string dosdev = wine_prefix() + "/dosdevices";
    if (DIR* d = opendir(dosdev.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            struct stat st;
            if (n.size() == 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0])) &&
                stat((dosdev + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))));
        }
        closedir(d);
    }
    // readdir order is unspecified, so the letters are sorted.
    std::sort(out.begin(), out.end());
    return out;
}

std::string app_dir() {
    // KVO_APP_DIR, when set and non-empty, overrides the executable's own folder.
    if (auto d = getenv_str("KVO_APP_DIR")) return strip_trailing_slashes(real_path(*d));
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return real_path(".");
    // readlink adds no terminator, so the returned length bounds the string.
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // A slash at index 0 means the executable sits in "/".
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string temp_dir() {
    if (auto t = getenv_str("TMPDIR")) return strip_trailing_slashes(*t);
    return "/tmp";
}

}  // namespace kvo::platform
