// The bound on the nesting of every JSON document the program reads.
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kvo {
namespace {

std::string nested(std::size_t depth, const char* inside = "") {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonRead, NestingDeeperThanTheBoundIsFoundWhereItStarts) {
    struct Case {
        std::string text;
        std::optional<std::size_t> at;
    };
    const std::string sixty_four_quotes = "\"" + std::string(100, '[') + "\"";
    const Case cases[] = {
        {"{}", std::nullopt},
        {nested(MAX_JSON_DEPTH), std::nullopt},
        {nested(MAX_JSON_DEPTH + 1), MAX_JSON_DEPTH},
        {"{\"a\":" + nested(MAX_JSON_DEPTH) + "}", MAX_JSON_DEPTH + 4},
        // closed levels do not add up
        {nested(40) + "," + nested(40), std::nullopt},
        // brackets inside strings are text, an escaped quote does not end one
        {"[" + sixty_four_quotes + "]", std::nullopt},
        {"[\"\\\"" + std::string(100, '{') + "\"]", std::nullopt},
        {"[\"\\\\\"," + nested(MAX_JSON_DEPTH) + "]", 6 + MAX_JSON_DEPTH - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(json_too_deep_at(c.text), c.at);
    }
}

TEST(JsonRead, ADocumentTooDeepIsRefusedWithoutRecursing) {
    // a million levels: copying or dumping such a document would overflow the stack
    const std::string deep = nested(1000000);
    EXPECT_TRUE(parse_json_bounded<nlohmann::ordered_json>(deep).is_discarded());
    EXPECT_TRUE(parse_json_bounded<nlohmann::json>("{\"x\":" + deep + "}").is_discarded());
    const auto fine = parse_json_bounded<nlohmann::json>(nested(MAX_JSON_DEPTH, "1"));
    ASSERT_FALSE(fine.is_discarded());
    EXPECT_EQ(fine.dump().size(), 2 * MAX_JSON_DEPTH + 1);
    EXPECT_TRUE(parse_json_bounded<nlohmann::json>("{\"user_stop_at\":1e400}").is_discarded());
}

}  // namespace
}  // namespace kvo
