/*
 * Puts the configured player limit into the dedicated server's Game.ini. sync_game_ini reads the
 * settings, turns the limit into text and passes it to write_section, which reads the old file,
 * checks its encoding, has with_game_session_section build the new text and replaces the file in
 * one atomic write. Failures travel upwards as text, with an empty string or nullopt for success,
 * and end as one log event on the bus. The checks must stay ahead of the write, because a failure
 * there has to leave the old file as it was.
 */
#include "core/game_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "core/i18n.h"
#include "core/setting_numbers.h"
#include "core/utils.h"
#include "platform/dedicated_server.h"
#include "platform/safe_file.h"

namespace orvane {
namespace {

// Both digits are written even for small values: 0xc3 gives "0xc3" and 9 gives "0x09".
std::string hex_byte(unsigned char byte) {
    constexpr const char* digits = "0123456789abcdef";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xf];
}

// An empty result means the limit was refused, and sync_game_ini reports it as out of range. A
// string passes as typed, and a null, a bool or another type falls back to "4".
std::string max_players_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        const std::optional<long long> players = number_in_range(value, 1, MOST_PLAYERS);
        return players ? std::to_string(*players) : std::string();
    }
    return "4";
}

// Every CR LF, lone CR and LF becomes CR LF.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            // Steps over the LF of a CR LF pair, which would otherwise become a second line break.
            // "a\r\nb\n" gives "a\r\nb\r\n", and text already in CR LF comes out unchanged.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ensure_folder(const QString& folder) {
    std::error_code error;
    // The error_code form reports failure without throwing, and a folder that already exists is no
    // error. The UTF-16 path keeps folder names outside ASCII intact.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    return error ? error.message() + ": " + QDir::toNativeSeparators(folder).toStdString() : std::string();
}

// Empty on success, else the reason. Nothing is written before the new text is complete, and the
// file is replaced only once all of it is on the disk.
std::string write_section(const QString& path, const std::string& max_players) {
    if (std::string error = ensure_folder(QFileInfo(path).absolutePath()); !error.empty()) {
        return error;
    }
    std::string text;
    // A missing file is not a failure: the text stays empty and the new file holds just the
    // section.
    if (QFile::exists(path)) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            return in.errorString().toStdString();
        }
        const QByteArray bytes = in.readAll();
        // readAll returns what it got before an error, so without this test a half-read file would
        // be written back as the whole one.
        if (in.error() != QFileDevice::NoError) {
            return in.errorString().toStdString();
        }
        text = bytes.toStdString();
        if (const auto error = utf8_error(text)) {
            return *error;
        }
    }
    return platform::write_file_atomically(path.toStdString(), with_game_session_section(text, max_players));
}

}  // namespace

std::string game_ini_path(const std::string& install_root) {
    const std::string server_dir = get_paths(install_root).server_dir;
    // Stops here because QDir with an empty path means the working directory, and the file would
    // be looked for there.
    if (server_dir.empty()) {
        return {};
    }
    const QString relative = QStringLiteral("FactoryGame/Saved/Config/%1/Game.ini")
                                 .arg(QString::fromUtf8(platform::dedicated_server::CONFIG_PLATFORM_FOLDER));
    return QDir::toNativeSeparators(QDir(QString::fromStdString(server_dir)).filePath(relative))
        .toStdString();
}

// Walks the bytes one sequence at a time and reports the first bad one. Positions are byte offsets
// from 0, not character counts.
std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Lengths and the range of the second byte exclude overlong forms, surrogates and
        // anything past U+10FFFF.
        size_t length = 0;
        // These bounds hold for the second byte alone; later ones take 0x80 to 0xbf. After 0xe0
        // the second byte starts at 0xa0, so e0 80 80, an overlong form, is refused; after 0xed it
        // ends at 0x9f, which shuts out ed a0 80, a surrogate.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        const std::string prefix = "'utf-8' codec can't decode ";
        const std::string one =
            prefix + "byte " + hex_byte(lead) + " in position " + std::to_string(i) + ": ";
        // No branch took the lead byte: it is a stray continuation byte, 0xc0, 0xc1 or above 0xf4.
        if (length == 0) {
            return one + "invalid start byte";
        }
        for (size_t k = 1; k < length; ++k) {
            // The text ends inside a sequence. A lone e2 at offset 0 is reported as one byte,
            // while e2 82 fails at k = 2 and is reported as positions 0-1.
            if (i + k == bytes.size()) {
                if (k == 1) {
                    return one + "unexpected end of data";
                }
                return prefix + "bytes in position " + std::to_string(i) + "-" + std::to_string(i + k - 1) +
                       ": unexpected end of data";
            }
            const unsigned char next = at(i + k);
            // The message names the lead byte and its position, even when a later byte is the bad
            // one.
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
                return one + "invalid continuation byte";
            }
        }
        i += length;
    }
    return std::nullopt;
}

std::string with_game_session_section(std::string_view ini_text, const std::string& max_players) {
    const std::string_view header = GAME_SESSION_HEADER;
    const std::string section = std::string(header) + "\nMaxPlayers=" + max_players + "\n";
    std::string text;
    if (ini_text.find(header) == std::string_view::npos) {
        // The added line break keeps the header off the last line when the file does not end with
        // one.
        text = std::string(ini_text) + "\n" + section;
    } else {
        size_t from = 0;
        for (size_t found; (found = ini_text.find(header, from)) != std::string_view::npos;) {
            text.append(ini_text.substr(from, found - from));
            text += section;
            // Skips the old section with its other keys. With a limit of 6, header, MaxPlayers=8,
            // X=1, [Other] becomes header, MaxPlayers=6, [Other]. The search starts behind the
            // header, whose own "[" would match at once, and min turns "not found" into the end of
            // the text.
            from = std::min(ini_text.find('[', found + header.size()), ini_text.size());
        }
        text.append(ini_text.substr(from));
    }
    // Runs last, so the plain LFs of the new section and mixed breaks in the old text are evened
    // out together.
    return with_crlf(text);
}

void sync_game_ini(const ConfigManager& config, EventBus& bus) {
    const Json root = config.get("install_path", "");
    // An install path that is not a string is treated like an empty one, and the call ends without
    // a log line.
    const std::string install_root = root.is_string() ? root.get<std::string>() : std::string();
    if (install_root.empty()) {
        return;
    }
    const Json stored = config.get("max_players", 4);
    const std::string players = max_players_text(stored);
    // Stored as typed: the server must never be given -1 players or 2^64-1.
    const std::string error =
        players.empty() ? _("数值 {} 超出范围（{} 到 {}）", stored.dump(), 1, MOST_PLAYERS)
                        : write_section(QString::fromStdString(game_ini_path(install_root)), players);
    bus.emit(EV::LOG,
             {{"message", error.empty() ? _("✅ Game.ini 已同步") : _("❌ Game.ini 同步失败: {}", error)}});
}

}  // namespace orvane
