#pragma once

#include <string>
#include <vector>

#include "app/headless_options.h"

namespace orvane {

// How long systemd waits for the manager to end: the safe stop's grace (`stop_grace_seconds`),
// then room for the forced end of the server and its checks.
int service_stop_timeout(int stop_grace_seconds);

// One word of an ExecStart line as systemd reads it back: quoted when it holds blanks or quotes,
// with % and $ doubled so that neither is expanded.
std::string systemd_word(const std::string& word);

// The user unit `orvane.service` that runs `program --headless` with `options`.
std::string service_unit_text(const std::string& program, const HeadlessOptions& options,
                              int stop_grace_seconds);

bool wants_install_service(const std::vector<std::string>& args);
// `orvane --install-service [headless options]`: writes the unit for this copy of the program into
// the user's systemd folder and says what to run next. Gives the exit code.
int install_service(const std::vector<std::string>& args);

}  // namespace orvane
