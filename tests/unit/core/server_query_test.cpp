// The Lightweight Query API's datagrams, as the real server lays them out.
#include <gtest/gtest.h>

#include "core/server_query.h"

using namespace orvane;

namespace {

// A real-shaped answer: cookie 0x0102030405060708, Playing, changelist 365306, modded, four
// sub-states and the name "Rocky ✓".
std::string sample_answer() {
    // Each piece that holds a zero byte needs its explicit length, or the string would end at that
    // byte. Numbers are little-endian: FA 92 05 00 is 0x000592FA, which is 365306. The offsets
    // matter to the tests below: state at 12, sub-state count at 25, then three bytes for each
    // sub-state from 26 (id, then a 16-bit version), name length at 38, name at 40 and the
    // terminator at 49.
    return std::string("\xD5\xF6\x01\x01", 4) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
           std::string("\x03", 1) + std::string("\xFA\x92\x05\x00", 4) +
           std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) + std::string("\x04", 1) +
           std::string("\x00\x2A\x00\x01\x07\x00\x02\x01\x00\x03\x00\x01", 12) + std::string("\x09\x00", 2) +
           "Rocky \xE2\x9C\x93" + std::string("\x01", 1);
}

}  // namespace

TEST(ServerQuery, RequestIsMagicTypeVersionCookieAndTerminator) {
    // The cookie goes out lowest byte first, so 0x11..88 starts with 88. The length 13 is given
    // because the type byte is zero.
    EXPECT_EQ(server_query_request(0x1122334455667788ULL),
              std::string("\xD5\xF6\x00\x01\x88\x77\x66\x55\x44\x33\x22\x11\x01", 13));
}

TEST(ServerQuery, AnswerGivesStateVersionsAndName) {
    const auto answer = parse_server_query_answer(sample_answer());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->cookie, 0x0102030405060708ULL);
    EXPECT_EQ(answer->state, ServerQueryState::playing);
    EXPECT_EQ(answer->changelist, 365306u);
    EXPECT_TRUE(answer->modded());
    EXPECT_EQ(answer->version(ServerSubState::game_state), 42);
    EXPECT_EQ(answer->version(ServerSubState::server_options), 7);
    EXPECT_EQ(answer->version(ServerSubState::advanced_settings), 1);
    // The bytes 00 01 give 256; read in the other byte order they would give 1.
    EXPECT_EQ(answer->version(ServerSubState::save_collection), 256);
    EXPECT_EQ(answer->name, "Rocky \xE2\x9C\x93");
}

// Damage to the frame (magic, type, protocol, lengths) refuses the answer. Unknown values inside
// an intact frame are kept or replaced, so a newer server can still be read.
TEST(ServerQuery, WhatIsNoAnswerIsRefusedAndOddPartsAreTolerated) {
    const std::string good = sample_answer();
    struct Case {
        const char* what;
        std::string bytes;
        bool parsed;
    };
    std::string wrong_magic = good;
    wrong_magic[0] = '\xD6';
    std::string a_request = good;
    a_request[2] = '\x00';
    std::string new_protocol = good;
    new_protocol[3] = '\x02';
    std::string odd_state = good;
    // Byte 12 is the state; 9 is none of the known ones and is reported as unknown.
    odd_state[12] = '\x09';
    std::string unknown_part = good;
    unknown_part[35] = '\x2C';  // the fourth sub-state's id
    std::string bad_text = good;
    // Four bytes from the end, before the terminator, is E2, the first byte of the three-byte
    // check mark. Without it the other two are invalid as well, hence three replacement characters
    // in the expected name.
    bad_text[good.size() - 4] = '\xFF';
    // Cut to 47 bytes, the name has 7 of its 9 bytes; cut to 30, the second sub-state has only its
    // id. Dropping the terminator alone loses no data and is accepted.
    const Case cases[] = {
        {"whole", good, true},
        {"no terminator", good.substr(0, good.size() - 1), true},
        {"name cut short", good.substr(0, good.size() - 3), false},
        {"sub-states cut short", good.substr(0, 30), false},
        {"empty", "", false},
        {"wrong magic", wrong_magic, false},
        {"a request", a_request, false},
        {"another protocol", new_protocol, false},
        {"unknown state", odd_state, true},
        {"unknown sub-state", unknown_part, true},
        {"invalid UTF-8 in the name", bad_text, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_server_query_answer(c.bytes).has_value(), c.parsed) << c.what;
    }
    EXPECT_EQ(parse_server_query_answer(odd_state)->state, ServerQueryState::unknown);
    const auto unknown = parse_server_query_answer(unknown_part);
    // The id 3 was overwritten, so save_collection has no version, while its value stays in the
    // map under the raw id 0x2C.
    EXPECT_FALSE(unknown->version(ServerSubState::save_collection));
    EXPECT_EQ(unknown->versions.at(0x2C), 256);
    EXPECT_EQ(parse_server_query_answer(bad_text)->name, "Rocky \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
