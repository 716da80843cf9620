// Walks the whole shipped catalogue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/i18n.h"

using namespace orvane;

namespace {

// Checks the catalogue source, a JSON object from key to English text, for repeated keys,
// differing placeholders and leftover Chinese. This helper collects each {...} in order of
// appearance, so comparing two lists also catches swapped placeholders.
std::vector<std::string> placeholders(const std::string& text) {
    static const std::regex placeholder(R"(\{[^{}]*\})");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator();
         ++it) {
        found.push_back(it->str());
    }
    return found;
}

}  // namespace

TEST(Catalogue, NoKeyIsListedTwice) {
    std::set<std::string> keys;
    std::vector<std::string> duplicates;
    // A parsed object holds one value per key, so repeats show only in the callback, while keys
    // are being read. Depth 1 means the outermost object.
    [[maybe_unused]] const auto whole = nlohmann::json::parse(
        catalogue_source(), [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
            if (depth == 1 && event == nlohmann::json::parse_event_t::key &&
                !keys.insert(value.get<std::string>()).second) {
                duplicates.push_back(value.get<std::string>());
            }
            return true;
        });
    // The message is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(duplicates.empty()) << duplicates.front();
    EXPECT_GE(keys.size(), 441u);
}

TEST(Catalogue, EveryRowKeepsItsKeysPlaceholdersInOrderAndForm) {
    const auto rows = nlohmann::ordered_json::parse(catalogue_source());
    for (const auto& [key, value] : rows.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        const std::string english = value.get<std::string>();
        EXPECT_EQ(placeholders(english), placeholders(key)) << key << " -> " << english;
        EXPECT_FALSE(english.empty()) << key;
        // Stops before the null pointer would be dereferenced below.
        ASSERT_NE(english_row(key), nullptr) << key;
        EXPECT_EQ(*english_row(key), english);
    }
}

// The pattern works on UTF-8 bytes: 工 is E5 B7 A5 and matches.
TEST(Catalogue, EnglishRowsHaveNoChineseLeft) {
    // A Chinese word in an English window is a fault of the row.
    static const std::regex han("[\\xE4-\\xE9][\\x80-\\xBF][\\x80-\\xBF]");
    const auto rows = nlohmann::ordered_json::parse(catalogue_source());
    for (const auto& [key, value] : rows.items()) {
        EXPECT_FALSE(std::regex_search(value.get<std::string>(), han)) << key << " -> " << value;
    }
}
