/*
 * Gathers credentials into a list and blanks them out of texts. cloud_secrets() passes the stored
 * credentials through add_secret(), which adds the whole text and its cookie values and sorts the
 * list longest first. redacted() works through the list in the order given, so it depends on that
 * sort: a short value blanked first would break up the longer text that contains it.
 */
#include "core/secret_text.h"

#include <algorithm>

namespace orvane {
namespace {

// Shorter texts ("0", "ok") would blank out ordinary words.
constexpr size_t SHORTEST_SECRET = 6;

std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

void add_one(std::vector<std::string>& secrets, std::string text) {
    text = trimmed(text);
    // The length is counted in bytes after trimming, and a text already in the list is not added
    // twice.
    if (text.size() >= SHORTEST_SECRET && std::find(secrets.begin(), secrets.end(), text) == secrets.end()) {
        secrets.push_back(std::move(text));
    }
}

}  // namespace

void add_secret(std::vector<std::string>& secrets, const std::string& credential) {
    add_one(secrets, credential);
    // "a=1; b=2": a message may quote a single cookie value.
    size_t start = 0;
    while (start < credential.size()) {
        size_t end = credential.find(';', start);
        if (end == std::string::npos) {
            end = credential.size();
        }
        const std::string pair = credential.substr(start, end - start);
        // The first "=" splits the pair, so a value may hold more of them. "uid=12;
        // token=abcdef99" adds "abcdef99" but not "12", which is too short.
        if (const size_t equals = pair.find('='); equals != std::string::npos) {
            add_one(secrets, pair.substr(equals + 1));
        }
        start = end + 1;
    }
    // The whole text before its parts, so that it is blanked as one.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::vector<std::string> cloud_secrets(const Json& settings) {
    std::vector<std::string> secrets;
    if (!settings.is_object()) {
        return secrets;
    }
    for (const char* key :
         {"cloud_access_token", "cloud_refresh_token", "quark_cookie", "aliyun_client_secret"}) {
        const auto found = settings.find(key);
        if (found != settings.end() && found->is_string()) {
            add_secret(secrets, found->get<std::string>());
        }
    }
    return secrets;
}

std::string redacted(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty text is found at every position, so the loop below would insert stars without
        // end.
        if (secret.empty()) {
            continue;
        }
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "******");
            // The search goes on behind the stars; otherwise a secret made of stars would be found
            // again in its own replacement.
            at += 6;
        }
    }
    return text;
}

}  // namespace orvane
