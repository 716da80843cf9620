#pragma once

#include <string>
#include <vector>

#include "config/config_manager.h"

// Credentials must never reach a log line, a box or a label, whatever a drive or a server puts
// into its answers.
namespace orvane {

// The cloud credentials held in `settings` (tokens, the cookie and each of its values, the
// application's secret), longest first, leaving out texts too short to be secrets.
std::vector<std::string> cloud_secrets(const Json& settings);
// A pasted credential as the same kind of list: the text and, for a cookie, each of its values.
void add_secret(std::vector<std::string>& secrets, const std::string& credential);

// `text` with every one of `secrets` replaced by "******".
std::string redacted(std::string text, const std::vector<std::string>& secrets);

}  // namespace orvane
