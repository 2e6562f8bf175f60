// Reading JSON that came from outside the program's own memory (its files, a
// pipe): the nesting of arrays and objects is bounded, because the library
// walks a document recursively (copying, dumping, comparing) and a file of
// a million "[" would overflow the stack there.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kvo {

// Deeper than this no JSON the program reads goes (its own files nest three deep).
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The byte offset of the first "[" or "{" that opens a level deeper than
// max_depth (brackets inside strings do not count); none when the text never does.
std::optional<std::size_t> json_too_deep_at(std::string_view text,
                                            std::size_t max_depth = MAX_JSON_DEPTH);

// The document of JSON text (UTF-8), or a discarded value (is_discarded())
// when the text is not JSON or nests deeper than MAX_JSON_DEPTH. Never
// throws for the text's sake. Json: nlohmann::json or nlohmann::ordered_json.
template <class Json>
Json parse_json_bounded(std::string_view text) {
    if (json_too_deep_at(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace kvo
