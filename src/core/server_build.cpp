/*
 * Finds Steam build numbers in two places: the manifest of the installed server and the output of
 * SteamCMD. Both are parsed into JSON, walked with text_at() and checked with is_build_id().
 * Builds stay text throughout and are not converted to numbers. Missing or malformed data ends in
 * an empty optional.
 */
#include "core/server_build.h"

#include <QDir>
#include <QFile>
#include <regex>

#include "core/key_values.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

// 1,048,576 bytes; a larger file is treated as no manifest.
constexpr qint64 kLargestManifest = 1 << 20;

// Follows the path one key at a time. A missing key, a step that is not an object and an end that
// is not text all give an empty string. The contains() test must stay ahead of the lookup, since
// operator[] on a const object requires the key to exist.
std::string text_at(const Json& object, std::initializer_list<const char*> path) {
    const Json* at = &object;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) {
            return {};
        }
        at = &(*at)[key];
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

bool is_build_id(const std::string& text) {
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<ServerBuild> installed_build_from_manifest(std::string_view manifest) {
    const std::optional<Json> document = parse_key_values(manifest);
    // The keys here are looked up in lower case, so this relies on the parser delivering them that
    // way.
    if (!document || !document->contains("appstate")) {
        return std::nullopt;
    }
    const Json& state = (*document)["appstate"];
    const std::string build = text_at(state, {"buildid"});
    if (!is_build_id(build) || build == "0") {
        return std::nullopt;  // a manifest of an install that never finished
    }
    // What is mounted is what runs (empty: public); the user's choice is what the next update
    // fetches, and stands for the installed branch only in manifests without the mounted one.
    const bool mounted = state.contains("mountedconfig") && state["mountedconfig"].is_object() &&
                         state["mountedconfig"].contains("betakey");
    // A mounted branch that is present but empty still beats the user's choice: mounted "" with
    // user "experimental" gives "public".
    const std::string branch = text_at(state, {mounted ? "mountedconfig" : "userconfig", "betakey"});
    return ServerBuild{build, branch.empty() ? "public" : branch};
}

std::optional<ServerBuild> read_installed_build(const std::string& server_dir) {
    if (server_dir.empty()) {
        return std::nullopt;
    }
    const QString name =
        QStringLiteral("steamapps/appmanifest_%1.acf").arg(platform::dedicated_server::STEAM_APP_ID);
    QFile file(QDir(QString::fromStdString(server_dir)).filePath(name));
    // The size is checked before readAll(), so an oversized file is not loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestManifest) {
        return std::nullopt;
    }
    return installed_build_from_manifest(file.readAll().toStdString());
}

std::optional<std::string> offered_build(std::string_view app_info_output, const std::string& branch) {
    // SteamCMD colours some of its lines; the escapes are no part of the text.
    static const std::regex escapes("\x1b\\[[0-9;?]*[A-Za-z]");
    const std::string plain = std::regex_replace(std::string(app_info_output), escapes, "");
    const std::optional<Json> app = find_key_values_block(plain, platform::dedicated_server::STEAM_APP_ID);
    if (!app) {
        return std::nullopt;
    }
    std::string wanted = branch.empty() ? std::string("public") : branch;
    for (char& c : wanted) {
        // The cast matters for bytes above 127: std::tolower is undefined for negative values
        // other than EOF.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string build = text_at(*app, {"depots", "branches", wanted.c_str(), "buildid"});
    return is_build_id(build) ? std::optional(build) : std::nullopt;
}

}  // namespace orvane
