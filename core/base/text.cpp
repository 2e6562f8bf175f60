/*
 * Converts text between UTF-8, UTF-16 and byte-order-marked bytes, lowers case, trims white space,
 * normalises Windows-style paths, formats and parses numbers, splits key=value text and does
 * Base64. All decoding goes through next_utf8 and utf16_bytes_to_utf8, each with a strict mode
 * that fails on the first bad sequence and a lenient one that puts U+FFFD in its place; decode
 * runs detect on the mark first. to_lower finds lower case forms in run and special tables from an
 * included file, with a compile-time block map that skips blocks holding none. norm_path lowers
 * case before deciding drives and separators, then folds "." and "..".
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kvo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point; advances i. Returns nullopt on an invalid sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::optional<char32_t> next_utf8(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(); on failure i is left unchanged so the caller decides how
    // far to skip.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point each length may carry; a smaller one is an overlong form, e.g. C0 80
    // gives 0, below 0x80, and is rejected.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // A lead byte whose sequence runs past the end of the text is invalid, not read short.
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

// Walks UTF-8, calling f for each code point; invalid bytes give U+FFFD
// when lenient, or stop the walk with false when strict.
template <typename F>
bool walk_utf8(std::string_view s, bool strict, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        if (auto cp = next_utf8(s, i)) {
            f(*cp);
        } else {
            // Lenient mode skips one byte per bad sequence, so a stray continuation byte, or each
            // byte of a broken sequence, gives its own U+FFFD.
            if (strict) return false;
            f(kReplacement);
            ++i;
        }
    }
    return true;
}

// UTF-16 code units from bytes in the given order; odd trailing byte and
// unpaired surrogates are errors (or U+FFFD when lenient).
std::optional<std::string> utf16_bytes_to_utf8(std::string_view b, bool big_endian, bool strict) {
    // Lenient mode keeps going and marks the odd byte with U+FFFD after the loop.
    if (b.size() % 2 != 0 && strict) return std::nullopt;
    size_t n = b.size() / 2;
    auto unit = [&](size_t k) -> char16_t {
        // The high byte of a unit comes first in big-endian order and second in little-endian
        // order.
        auto hi = static_cast<unsigned char>(b[2 * k + (big_endian ? 0 : 1)]);
        auto lo = static_cast<unsigned char>(b[2 * k + (big_endian ? 1 : 0)]);
        return static_cast<char16_t>((hi << 8) | lo);
    };
    std::string out;
    out.reserve(b.size());
    for (size_t k = 0; k < n; ++k) {
        char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 < n) {
                char16_t v = unit(k + 1);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // A high surrogate followed by a low one makes one code point: D83D DE00 gives
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
                    ++k;
                    continue;
                }
            }
            // A high surrogate at the end or before a non-low unit is unpaired.
            if (strict) return std::nullopt;
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (strict) return std::nullopt;
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    if (b.size() % 2 != 0) append_utf8(out, kReplacement);
    return out;
}

void put_utf16(std::string& out, char16_t u, bool big_endian) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
        out += hi, out += lo;
    } else {
        out += lo, out += hi;
    }
}

// FF FE is taken as UTF-16 LE whatever marks says; FE FF only counts when marks allows big-endian,
// otherwise those bytes fall to UTF-8 and fail as text there.
Encoding detect(std::string_view bytes, Utf16Marks marks) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return Encoding::utf16le;
    if (marks == Utf16Marks::le_and_be && bytes.size() >= 2 && bytes[0] == '\xFE' &&
        bytes[1] == '\xFF')
        return Encoding::utf16be;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::utf8_bom;
    return Encoding::utf8;
}

std::optional<DecodedText> decode(std::string_view bytes, Utf16Marks marks, bool strict) {
    DecodedText out;
    out.encoding = detect(bytes, marks);
    switch (out.encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be: {
            // substr(2) drops the two-byte mark so it does not appear in the text.
            auto t =
                utf16_bytes_to_utf8(bytes.substr(2), out.encoding == Encoding::utf16be, strict);
            if (!t) return std::nullopt;
            out.text = std::move(*t);
            return out;
        }
        case Encoding::utf8_bom:
            bytes.remove_prefix(3);
            [[fallthrough]];
        case Encoding::utf8:
            out.text.reserve(bytes.size());
            if (!walk_utf8(bytes, strict, [&](char32_t cp) { append_utf8(out.text, cp); }))
                return std::nullopt;
            return out;
    }
    return std::nullopt;
}

// A run of code points at equal spacing that share one lower-case offset; with step 2 and first F,
// the run covers F, F+2, F+4, and F+1 is left to the specials or unchanged.
struct LowerRun {
    char32_t first;
    std::int32_t delta;  // added to a code point of the run to give its lower case
    std::uint8_t count;
    std::uint8_t step;  // 1, or 2 where upper and lower case alternate
};

struct LowerSpecial {
    char32_t cp;
    std::string_view lower;  // UTF-8
};

#include "base/lower_case_table.inc"

// Which blocks of 256 code points hold any code point with a lower case, so
// that the usual text (CJK, most symbols) skips the search.
constexpr char32_t last_with_lower() {
    // Evaluated at compile time to size the block map: the highest code point any run or special
    // covers.
    char32_t last = 0;
    for (const LowerRun& run : LOWER_RUNS)
        last = std::max<char32_t>(last, run.first + (run.count - 1u) * run.step);
    for (const LowerSpecial& special : LOWER_SPECIAL) last = std::max(last, special.cp);
    return last;
}
// One entry per 256 code points up to that highest block; anything above has no lower case by
// construction.
constexpr size_t LOWER_BLOCKS = (last_with_lower() >> 8) + 1;
constexpr std::array<bool, LOWER_BLOCKS> lower_blocks() {
    std::array<bool, LOWER_BLOCKS> blocks{};
    for (const LowerRun& run : LOWER_RUNS)
        for (char32_t k = 0; k < run.count; ++k) blocks[(run.first + k * run.step) >> 8] = true;
    for (const LowerSpecial& special : LOWER_SPECIAL) blocks[special.cp >> 8] = true;
    return blocks;
}
constexpr std::array<bool, LOWER_BLOCKS> HAS_LOWER = lower_blocks();

// Appends the lower case of one code point (binary search over the runs).
void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
        return;
    }
    // A code point in a block with no run or special entry is appended unchanged without any
    // search.
    if ((c >> 8) >= LOWER_BLOCKS || !HAS_LOWER[c >> 8]) {
        append_utf8(out, c);
        return;
    }
    // upper_bound gives the first run starting after c; stepping back gives the last run starting
    // at or before c, the only one that can hold it.
    const auto* run = std::upper_bound(std::begin(LOWER_RUNS), std::end(LOWER_RUNS), c,
                                       [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (run != std::begin(LOWER_RUNS)) {
        --run;
        const char32_t offset = c - run->first;
        // The offset must fall inside the run and on its step, so in an alternating run only the
        // upper-case members are shifted.
        if (offset < char32_t{run->count} * run->step && offset % run->step == 0) {
            append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta));
            return;
        }
    }
    // Specials cover code points whose lower case is not a fixed offset, and their lower form may
    // be several bytes long.
    for (const LowerSpecial& special : LOWER_SPECIAL) {
        if (special.cp == c) {
            out += special.lower;
            return;
        }
    }
    append_utf8(out, c);
}

// Length of a white-space character ending just before text[end], or 0.
size_t space_length_before(std::string_view text, size_t end) {
    // Trying lengths 1 to 3 works because the continuation bytes of a multi-byte space never match
    // a space start, so only the true start matches.
    for (size_t n = 1; n <= 3 && n <= end; ++n)
        if (space_length(text, end - n) == n) return n;
    return 0;
}

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// Drive or UNC prefix of a path whose separators are already backslashes.
size_t drive_length(std::string_view p) {
    // A UNC prefix is two backslashes, a server and a share: for "\\srv\shr\a" it returns 9, so
    // the prefix is "\\srv\shr"; no share separator or an empty share gives 0.
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\' && (p.size() < 3 || p[2] != '\\')) {
        size_t i = p.find('\\', 2);
        if (i == std::string_view::npos) return 0;
        size_t j = p.find('\\', i + 1);
        if (j == i + 1) return 0;
        return j == std::string_view::npos ? p.size() : j;
    }
    // "\:" is no drive: taking it for one would make "\:.\x" normalise to "\:.\x"
    // once and to "\:x" the next time
    if (p.size() >= 2 && p[1] == ':' && p[0] != '\\') return 2;
    return 0;
}

}  // namespace

// The code point's range chooses one to four bytes: 0x4E2D, below 0x10000, gives E4 B8 AD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Zero both at the end of the text and at an invalid sequence.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    size_t end = i;
    return i < s.size() && next_utf8(s, end) ? end - i : 0;
}

std::optional<DecodedText> decode_strict(std::string_view bytes, Utf16Marks marks) {
    return decode(bytes, marks, true);
}

DecodedText decode_lenient(std::string_view bytes, Utf16Marks marks) {
    // Lenient decoding cannot fail: detect yields only the handled encodings, and both lenient
    // decoders return text.
    return *decode(bytes, marks, false);
}

std::string encode(std::string_view utf8, Encoding encoding) {
    std::string out;
    switch (encoding) {
        case Encoding::utf8_bom:
            out = "\xEF\xBB\xBF";
            [[fallthrough]];
        case Encoding::utf8:
            out.reserve(out.size() + utf8.size());
            // Walking the input leniently means invalid bytes in the UTF-8 come out as U+FFFD
            // instead of being copied.
            walk_utf8(utf8, false, [&](char32_t cp) { append_utf8(out, cp); });
            return out;
        case Encoding::utf16le:
        case Encoding::utf16be: {
            bool be = encoding == Encoding::utf16be;
            out.reserve(2 + utf8.size() * 2);
            // The byte-order mark 0xFEFF goes first, in the chosen byte order.
            put_utf16(out, 0xFEFF, be);
            for (char16_t u : utf8_to_utf16(utf8)) put_utf16(out, u, be);
            return out;
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    walk_utf8(utf8, false, [&](char32_t cp) {
        // Code points past 0xFFFF split into a surrogate pair: 0x1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    // The units are written as little-endian bytes and decoded leniently, so an unpaired surrogate
    // becomes U+FFFD.
    for (char16_t u : utf16) put_utf16(bytes, u, false);
    return *utf16_bytes_to_utf8(bytes, false, false);
}

bool is_valid_utf8(std::string_view bytes) {
    return walk_utf8(bytes, true, [](char32_t) {});
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {  // fast path for the usual ASCII path
            out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
            ++i;
            continue;
        }
        size_t start = i;
        // Unlike encode, invalid bytes are copied unchanged, so lowering never alters a byte that
        // is not a valid letter.
        if (auto cp = next_utf8(utf8, i)) {
            append_lower(out, *cp);
        } else {
            out += utf8[start];  // keep stray bytes as they are
            i = start + 1;
        }
    }
    return out;
}

namespace detail {

std::string_view lower_case_unicode_version() {
    return LOWER_CASE_UNICODE_VERSION;
}

}  // namespace detail

// Byte length of the white space starting at t[i]: 1 for the ASCII control blanks and space, 2 or
// 3 for a fixed set of multi-byte UTF-8 white-space characters, 0 for anything else.
size_t space_length(std::string_view t, size_t i) {
    if (i >= t.size()) return 0;
    auto b = [&](size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
    unsigned b0 = b(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x20)) return 1;
    if (b0 == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    if (b0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    if (b0 == 0xE2) {
        unsigned b1 = b(1), b2 = b(2);
        if (b1 == 0x80)
            return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
        return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    }
    if (b0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    return 0;
}

// Unicode-aware, unlike trim, which only strips ASCII white space.
std::string_view trim_space(std::string_view text) {
    while (size_t n = space_length(text, 0)) text.remove_prefix(n);
    while (size_t n = space_length_before(text, text.size())) text.remove_suffix(n);
    return text;
}

// Only case and separators change; "." and ".." stay, unlike norm_path.
std::string norm_case(std::string_view path) {
    std::string out = to_lower(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

bool write_temporary_name(std::string_view name) {
    constexpr std::string_view infix = ".tmp.";
    auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The search starts at 1 so a name must have something before ".tmp."; e.g.
    // "a.json.tmp.Ab3xYz" and "a.json.tmp.123.456" both count.
    for (size_t at = name.find(infix, 1); at != std::string_view::npos;
         at = name.find(infix, at + 1)) {
        const std::string_view tail = name.substr(at + infix.size());
        // Linux: six letters or digits (mkstemp's)
        if (tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0;
            }))
            return true;
        // Windows: "<pid>.<ticks>"
        const size_t dot = tail.find('.');
        if (dot != std::string_view::npos && digits(tail.substr(0, dot)) &&
            digits(tail.substr(dot + 1)))
            return true;
    }
    return false;
}

std::string norm_path(std::string_view path) {
    // Lower case first: lowering can make a drive ("\u212A:" becomes "k:"), and what is
    // a drive, a name or a separator must be decided on the form the result keeps.
    std::string p = to_lower(path);
    // Device and verbatim prefixes are only lowered and given backslashes; folding "." or ".."
    // there would change which object the path names.
    if (p.rfind("\\\\.\\", 0) == 0 || p.rfind("\\\\?\\", 0) == 0) return norm_case(p);
    for (char& c : p)
        if (c == '/') c = '\\';
    size_t dl = drive_length(p);
    std::string prefix = p.substr(0, dl);
    std::string_view rest = std::string_view(p).substr(dl);
    // Leading separators collapse into one root backslash after the drive, so "c:\\\a" keeps just
    // "c:\".
    if (!rest.empty() && rest[0] == '\\') {
        prefix += '\\';
        while (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    }
    std::vector<std::string_view> comps;
    size_t pos = 0;
    // The <= bound visits the piece after a trailing separator too; it is empty and dropped.
    while (pos <= rest.size()) {
        size_t next = rest.find('\\', pos);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view c = rest.substr(pos, next - pos);
        if (c.empty() || c == ".") {
            // dropped
        } else if (c == "..") {
            // ".." cancels a preceding name but not an earlier "..": "..\..\a" keeps both, and
            // "c:\a\..\..\b" gives "c:\b".
            if (!comps.empty() && comps.back() != "..") {
                comps.pop_back();
            } else if (comps.empty() && !prefix.empty() && prefix.back() == '\\') {
                // ".." above the root stays at the root
            } else {
                comps.push_back(c);
            }
        } else {
            comps.push_back(c);
        }
        pos = next + 1;
    }
    std::string out = prefix;
    // A relative path whose first name has a colon second (".\a:b", the stream
    // b of file a) keeps its ".\": without it, "a:" would read as a drive.
    if (prefix.empty() && !comps.empty() && comps[0].size() >= 2 && comps[0][1] == ':') out = ".\\";
    for (size_t k = 0; k < comps.size(); ++k) {
        if (k) out += '\\';
        out += comps[k];
    }
    // A path that folds away entirely, such as "a\..", becomes "." and not the empty string.
    if (out.empty()) out = ".";
    return out;
}

std::string path_join(std::string_view base, std::string_view name) {
    std::string out(base);
    // A separator is added only when base lacks one: "D:\x" and "y" give "D:\x\y"; an empty base
    // gives name alone.
    if (!out.empty() && !is_sep(out.back())) out += '\\';
    out += name;
    return out;
}

std::string_view path_basename(std::string_view path) {
    size_t i = path.find_last_of("\\/");
    return i == std::string_view::npos ? path : path.substr(i + 1);
}

std::string_view path_dirname(std::string_view path) {
    size_t i = path.find_last_of("\\/");
    if (i == std::string_view::npos) return {};
    // keep the root's separator: "D:\x" -> "D:\", "/x" -> "/"
    if (i == 0 || (i == 2 && path[1] == ':')) return path.substr(0, i + 1);
    return path.substr(0, i);
}

// Shortest round-trip digits are taken from scientific form and re-placed: 1234.5 is "1.2345e+03",
// digits "12345", exponent 3, giving "1234.5"; 100 gives "100.0" and 0.05 gives "0.05".
std::string format_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buf{};
    auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    // The exponent's "+" is skipped because from_chars does not accept a leading plus.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

    std::string out = negative ? "-" : "";
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else {
        auto point = static_cast<size_t>(exp) + 1;
        // With no fraction digits, zeros fill up to the point and ".0" marks the value as decimal.
        if (digits.size() <= point) {
            out += digits;
            out.append(point - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, point);
            out += '.';
            out += digits.substr(point);
        }
    }
    return out;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // to_chars never looks at the locale; 400 characters hold any double in fixed notation
    std::array<char, 400> buf{};
    // Decimals are clamped to 0..17, so a request for 20 gives 17 places.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                             std::clamp(decimals, 0, 17));
    return std::string(buf.data(), res.ptr);
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    // One leading "+" is allowed because from_chars rejects it; a second, as in "++5", is refused.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    std::int64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing characters and values outside the 64-bit range both give none.
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    if (text[0] == '-' && text.size() == 1) return std::nullopt;
    return v;
}

std::optional<double> parse_decimal(std::string_view text) {
    double v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", so isfinite is needed to refuse them; out-of-range
    // text sets ec.
    if (text.empty() || res.ec != std::errc{} || res.ptr != text.data() + text.size() ||
        !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string_view trim(std::string_view text) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // CR, LF and CR LF each end one line, so "a\r\nb\n" gives "a" and "b", and "a\n\nb" keeps
        // the empty middle line.
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Text after the last break is a line; a trailing break adds no empty line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void for_each_key_value(std::string_view text, const KeyValueFormat& format,
                        const std::function<void(const KeyValue&)>& visit) {
    const auto cut = [&](std::string_view piece) {
        return format.trimmed ? trim_space(piece) : piece;
    };
    // The last "[...]" item, brackets and all, is passed with every later pair; it is a view into
    // text, as are key and value.
    std::string_view section;
    const auto read_item = [&](std::string_view raw) {
        const std::string_view item = cut(raw);
        // Comment and section lines are recognised only in ini mode; otherwise they are ordinary
        // items.
        if (format.ini_lines && !item.empty()) {
            if (item[0] == '#' || item[0] == ';') return;
            if (item[0] == '[') {
                section = item;
                return;
            }
        }
        // Split at the first "=", so a value may itself contain "="; an item without "=" is
        // skipped.
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) return;
        visit(KeyValue{section, cut(item.substr(0, eq)), cut(item.substr(eq + 1))});
    };
    if (format.separator == '\n') {
        for (std::string_view line : split_lines(text)) read_item(line);
        return;
    }
    size_t start = 0;
    // With ";" as separator, "a=1;b=2" visits two pairs; the final empty piece has no "=" and is
    // skipped.
    while (start <= text.size()) {
        size_t end = text.find(format.separator, start);
        if (end == std::string_view::npos) end = text.size();
        read_item(text.substr(start, end - start));
        start = end + 1;
    }
}

// Only ASCII letters fold; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    // Each full group of three bytes gives four characters.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63],
            out += kB64[v & 63];
    }
    // One byte left gives two characters and "=="; two left give three characters and "=".
    if (i + 1 == bytes.size()) {
        unsigned v = at(i) << 16;
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kB64[v >> 18], out += kB64[(v >> 12) & 63], out += kB64[(v >> 6) & 63], out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Only padded input is accepted, so a length that is not a multiple of 4 is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    auto val = [](char c) -> int {
        const char* p = std::strchr(kB64, c);
        // strchr finds the terminating NUL for c == 0, so the c check keeps a NUL byte from
        // reading as a valid digit; "=" is not in the alphabet and gives -1.
        return (c && p) ? static_cast<int>(p - kB64) : -1;
    };
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // "=" counts as padding only in the last group and only in its third or fourth place;
            // "A=AA" fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0, ++pad;
            } else {
                // No character may follow padding, so "AB=C" is refused.
                if (pad) return std::nullopt;
                v[k] = val(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) |
                     unsigned(v[3]);
        out += static_cast<char>(n >> 16);
        // Each padding character removes one output byte: one "=" gives two bytes, two give one.
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace kvo
