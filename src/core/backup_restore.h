#pragma once

#include <stop_token>
#include <string>
#include <utility>

#include "core/backup_list.h"

namespace orvane {

// Puts a backup's saves (and, with `with_config`, the server's configuration) in place of the
// current ones. Everything is first copied beside its target and swapped in only when every part
// arrived, so a failed or cancelled restore leaves the current files as they were. Result: (success,
// untranslated failure text).
std::pair<bool, std::string> restore_backup(const LocalBackup& backup, const std::string& save_dir,
                                            const std::string& config_dir, bool with_config,
                                            std::stop_token stop = {});

}  // namespace orvane
