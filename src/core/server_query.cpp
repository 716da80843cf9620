/*
 * Builds a small UDP status request, reads the answer to it and matches the two by a cookie.
 * ServerQueryClient::poll() sends one request under a fresh cookie, then reads datagrams until one
 * parses and carries that cookie or the time is up. Parsing goes through Reader, which checks the
 * remaining length before each read, so a cut-off datagram gives no answer instead of a partial
 * one. The socket stays connected between polls; a failure clears target_, which makes the next
 * poll connect anew.
 */
#include "core/server_query.h"

#include <random>

namespace orvane {
namespace {

constexpr std::uint16_t kMagic = 0xF6D5;
constexpr std::uint8_t kPollServerState = 0;
constexpr std::uint8_t kServerStateResponse = 1;
constexpr std::uint8_t kProtocolVersion = 1;
constexpr std::uint8_t kTerminator = 0x01;

// Shifting out the lowest byte first gives the same bytes on every host: 0xF6D5 is sent as D5 F6.
// The size of T decides how many bytes go out, so the types of the constants above are part of the
// format.
template <typename T>
void put(std::string& out, T value) {
    for (size_t byte = 0; byte < sizeof(T); ++byte) {
        out += char(static_cast<std::uint8_t>(std::uint64_t(value) >> (8 * byte)));
    }
}

// Reads little-endian integers off the front of a datagram; fails once anything is missing.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <typename T>
    bool take(T& value) {
        // at_ never passes the end, so the subtraction cannot wrap. On failure neither the
        // position nor the value changes.
        if (bytes_.size() - at_ < sizeof(T)) {
            return false;
        }
        std::uint64_t result = 0;
        for (size_t byte = 0; byte < sizeof(T); ++byte) {
            result |= std::uint64_t(static_cast<unsigned char>(bytes_[at_ + byte])) << (8 * byte);
        }
        at_ += sizeof(T);
        value = static_cast<T>(result);
        return true;
    }
    bool take_text(size_t length, std::string& text) {
        if (bytes_.size() - at_ < length) {
            return false;
        }
        text.assign(bytes_.substr(at_, length));
        at_ += length;
        return true;
    }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// Zero marks a byte that cannot begin a character: the continuation bytes 0x80 to 0xBF, 0xC0 and
// 0xC1, which could only begin overlong forms, and everything from 0xF5 up.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The name is outside input shown in the window and sent to browsers: only whole UTF-8 survives.
std::string valid_utf8(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = sequence_length(lead);
        // Settled before the loop below, which therefore never reads past the end of the text.
        bool whole = length > 0 && at + length <= text.size();
        for (size_t next = 1; whole && next < length; ++next) {
            whole = (static_cast<unsigned char>(text[at + next]) & 0xC0) == 0x80;
        }
        if (whole && length >= 3) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            whole = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second > 0x9F) &&
                    !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second > 0x8F);
        }
        if (!whole) {
            // Only one byte is replaced and skipped, so a good character behind a broken one
            // survives: E4 41 becomes the replacement character followed by "A". The result can
            // grow to three times the input's length.
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

// Values without an enumerator become unknown, so callers never hold a state outside the enum.
ServerQueryState state_of(std::uint8_t value) {
    return value <= 3 ? static_cast<ServerQueryState>(value) : ServerQueryState::unknown;
}

}  // namespace

// Nothing means that the answer did not list this part, which differs from a listed version of 0.
std::optional<std::uint16_t> ServerQueryAnswer::version(ServerSubState part) const {
    const auto found = versions.find(static_cast<std::uint8_t>(part));
    return found == versions.end() ? std::nullopt : std::optional(found->second);
}

// The request is 13 bytes long: 2 for the magic, 1 each for type and protocol version, 8 for the
// cookie and 1 for the terminator.
std::string server_query_request(std::uint64_t cookie) {
    std::string out;
    put(out, kMagic);
    put(out, kPollServerState);
    put(out, kProtocolVersion);
    put(out, cookie);
    put(out, kTerminator);
    return out;
}

std::optional<ServerQueryAnswer> parse_server_query_answer(std::string_view datagram) {
    Reader reader(datagram);
    std::uint16_t magic = 0;
    std::uint8_t type = 0;
    std::uint8_t protocol = 0;
    ServerQueryAnswer answer;
    std::uint8_t state = 0;
    std::uint8_t count = 0;
    // The order of these reads is the layout of the datagram, and the chain stops at the first one
    // that fails. This head takes 26 bytes.
    if (!reader.take(magic) || magic != kMagic || !reader.take(type) || type != kServerStateResponse ||
        !reader.take(protocol) || protocol != kProtocolVersion || !reader.take(answer.cookie) ||
        !reader.take(state) || !reader.take(answer.changelist) || !reader.take(answer.flags) ||
        !reader.take(count)) {
        return std::nullopt;
    }
    answer.state = state_of(state);
    // Each entry takes three bytes. An id that appears twice keeps its last version.
    for (std::uint8_t entry = 0; entry < count; ++entry) {
        std::uint8_t id = 0;
        std::uint16_t version = 0;
        if (!reader.take(id) || !reader.take(version)) {
            return std::nullopt;
        }
        answer.versions[id] = version;
    }
    // With no entries and an empty name, the shortest complete answer is 26 + 2 = 28 bytes.
    std::uint16_t length = 0;
    std::string name;
    if (!reader.take(length) || !reader.take_text(length, name)) {
        return std::nullopt;
    }
    answer.name = valid_utf8(name);
    return answer;
}

// The random start makes it unlikely that an answer meant for an earlier client carries a cookie
// of this one.
ServerQueryClient::ServerQueryClient() : cookie_(std::random_device{}()) {}

std::optional<ServerQueryAnswer> ServerQueryClient::poll(const std::string& host, int port,
                                                         std::chrono::milliseconds wait) {
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    const std::string target = host + ":" + std::to_string(port);
    if (target != target_) {
        // Cleared before connecting, so that a failed attempt is not taken for a connected socket
        // by the next poll to the same target.
        target_.clear();
        if (!socket_.connect(host, port)) {
            return std::nullopt;
        }
        target_ = target;
    }
    const std::uint64_t cookie = ++cookie_;
    const std::string request = server_query_request(cookie);
    // A refusal of the last poll may come up at this send: then the poll goes once more.
    if (!socket_.send(request) && !socket_.send(request)) {
        target_.clear();  // resolved afresh next time
        return std::nullopt;
    }
    // One deadline covers all reads of this poll, so stray or late datagrams cannot prolong it.
    // The remainder is cut to whole milliseconds: less than one left counts as none.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string datagram;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || socket_.receive(datagram, left) != platform::UdpSocket::Received::datagram) {
            target_.clear();  // the name is looked up again next time: its address may have moved
            return std::nullopt;
        }
        // A late answer to an earlier poll is no answer to this one.
        if (auto answer = parse_server_query_answer(datagram); answer && answer->cookie == cookie) {
            return answer;
        }
    }
}

}  // namespace orvane
