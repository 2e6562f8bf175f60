// Text helpers shared by the whole core: encodings and byte-order marks of the
// terminals' files, the two comparison forms of Windows paths, and number text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

// How a file's bytes were (or are to be) encoded. A file is rewritten in the
// encoding it was read in, with the single byte-order mark it had.
enum class Encoding {
    utf8,      // no mark
    utf8_bom,  // EF BB BF
    utf16le,   // FF FE
    utf16be,   // FE FF
};

struct DecodedText {
    std::string text;  // UTF-8, without the mark
    Encoding encoding = Encoding::utf8;
};

// Which marks a reader recognises as UTF-16. MetaTrader writes FF FE; a few
// readers also take FE FF.
enum class Utf16Marks { le_only, le_and_be };

// Decodes by the byte-order mark: FF FE (and FE FF where allowed) as UTF-16,
// else UTF-8 (an EF BB BF mark is dropped). Strict: none on any invalid
// sequence (bad UTF-8, odd UTF-16 length, unpaired surrogate).
std::optional<DecodedText> decode_strict(std::string_view bytes,
                                         Utf16Marks marks = Utf16Marks::le_and_be);

// Same choice of encoding, but never fails: invalid sequences become U+FFFD.
DecodedText decode_lenient(std::string_view bytes, Utf16Marks marks = Utf16Marks::le_and_be);

// Encodes UTF-8 text with the given encoding, writing exactly one mark where
// the encoding has one. Invalid UTF-8 input becomes U+FFFD.
std::string encode(std::string_view utf8, Encoding encoding);

// UTF-8 <-> UTF-16 (for the Win32 API and UTF-16 files). Invalid input becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
bool is_valid_utf8(std::string_view bytes);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Length of the valid UTF-8 sequence at s[i] (overlong forms, surrogates and
// values past U+10FFFF are invalid), or 0.
size_t utf8_sequence_length(std::string_view s, size_t i);

// Lower case of every character by the full Unicode mapping, code point by
// code point: what Python's str.lower gives for each (U+0130 becomes "i" and a
// combining dot). Bytes that are not UTF-8 stay as they are.
std::string to_lower(std::string_view utf8);

// Length in bytes of the white-space character at text[i], or 0: Python's
// str.isspace (ASCII blanks and line breaks, U+001C..U+001F, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
size_t space_length(std::string_view text, size_t i);
// The text without that white space at either end (Python's str.strip()).
std::string_view trim_space(std::string_view text);

// Normalised case of a path: letters in lower case, "/" turned into "\".
// Nothing else changes.
std::string norm_case(std::string_view path);

// Normalised path: canonical by the Windows rules (separators unified and
// collapsed, "." and ".." resolved, drive and UNC prefixes kept), then in
// normalised case. Normalising a normalised path changes nothing.
std::string norm_path(std::string_view path);

// Joins a Windows path and a name with one backslash, unless the path already
// ends in a separator (so "D:\" + "MT5-3" gives "D:\MT5-3"). An empty base gives the name.
std::string path_join(std::string_view base, std::string_view name);

// The last component of a Windows or host path, and everything before it.
std::string_view path_basename(std::string_view path);
std::string_view path_dirname(std::string_view path);

// Whether a file name is a temporary of the atomic writer (of any file, as
// either system names them: "<name>.tmp." and six letters or digits, or
// "<name>.tmp.<pid>.<ticks>"): what a write killed before its rename leaves,
// never to be copied or taken for the file.
bool write_temporary_name(std::string_view name);

// Plain decimal notation (never an exponent) with the fewest digits that read
// back as the same double and at least one digit after the point: "300.0",
// "0.15", "0.000025"; "inf", "-inf", "nan" for the rest.
std::string format_decimal(double value);

// Fixed-point text with exactly `decimals` digits after the point ("500.00"),
// whatever the C locale says the decimal point is; "inf", "-inf", "nan" for the rest.
std::string format_fixed(double value, int decimals);

// Whole decimal number with an optional sign, nothing else (no blanks).
std::optional<std::int64_t> parse_int(std::string_view text);

// A finite decimal number: an optional "-", digits with an optional "." and
// exponent; nothing else (no blanks, "+", "inf", "nan" or hexadecimal). The
// point is "." whatever the locale.
std::optional<double> parse_decimal(std::string_view text);

std::string_view trim(std::string_view text);  // ASCII white space only

// Splits at any line break (CR LF, LF or CR); a final line break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The rules of a key=value text. The defaults are those of the ini-style files
// (kvo_manager.ini, terminals.ini, the stand-in's mt5sim.ini and terminal.ini).
struct KeyValueFormat {
    char separator = '\n';  // between items; '\n' stands for any line break
    bool trimmed = true;    // white space (trim_space) is cut from items, keys and values
    bool ini_lines = true;  // an item starting with '#' or ';' is a comment, with '[' a section
};

// The EA's "key=value|key=value" lines, read as written.
inline constexpr KeyValueFormat BAR_ITEMS{'|', false, false};

// One item of a key=value text, split at its first '='.
struct KeyValue {
    // the last section item before it, as written ("[Window]"); "" before any
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// Calls visit for every item of the text that holds a '=', in text order (a
// caller that keeps the last of a key lets a line added below win). Items
// without '=' and comments are passed over.
void for_each_key_value(std::string_view text, const KeyValueFormat& format,
                        const std::function<void(const KeyValue&)>& visit);

bool iequals(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool starts_with_icase(std::string_view text, std::string_view prefix);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

namespace detail {

// The Unicode version of to_lower's table (a test compares it with Python's).
std::string_view lower_case_unicode_version();

}  // namespace detail

}  // namespace kvo
