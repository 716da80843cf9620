#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scripts that finish an update after the program has ended. Their texts are built here, apart
// from writing and starting them, so that every system can check them.
namespace orvane {

// The runtime library a complete Windows package carries, in `_internal` or beside the program.
inline constexpr const char* WINDOWS_RUNTIME_LIBRARY = "Qt6Core.dll";

// Pauses of the restart script, in seconds; tests shorten them.
struct RestartPauses {
    int wait_poll = 1;      // between tests whether the old process is still there
    int settle = 3;         // after it has gone
    int copy_retry = 2;     // between copy attempts
    int before_launch = 3;  // before the first start
    int alive_check = 8;    // from a start to the test whether the new process lives
    int before_exit = 2;    // before the script deletes itself (Windows)
};

struct InstallScriptInputs {
    std::string log{};  // full path of "_update_install.log"
    long long pid = 0;
    std::string exe_path{};
    std::string exe_dir{};
    std::string exe_name{};
    std::string installer{};  // full path of the downloaded installer
};

struct RestartScriptInputs {
    std::string log{};  // full path of "_restart.log"
    long long pid = 0;
    std::string exe_path{};
    std::string exe_dir{};
    std::string exe_name{};
    std::optional<std::string> source{};  // the new version's files; none: only start again
    std::string temp{};                   // the download folder, removed after the copy
    RestartPauses pauses{};
};

// Lines of the Windows command scripts and their hidden launcher, as UTF-8 text.
std::vector<std::string> windows_install_script(const InstallScriptInputs& in);
std::vector<std::string> windows_restart_script(const RestartScriptInputs& in);
std::vector<std::string> windows_script_launcher(const std::string& script_path);

// Lines of the POSIX sh restart script.
std::vector<std::string> posix_restart_script(const RestartScriptInputs& in);

// The file content for cmd.exe and wscript.exe: code page 936 (GBK), every line ended by CR LF.
// None when a character has no GBK form.
std::optional<std::string> windows_script_bytes(const std::vector<std::string>& lines);
// UTF-8, every line ended by LF.
std::string posix_script_bytes(const std::vector<std::string>& lines);

// UTF-8 to GBK with the best converter this build has: the system's code page 936 on Windows, else
// Qt's (when built with ICU), else the table of the scripts' own characters. None when a
// character cannot be encoded.
std::optional<std::string> to_gbk(std::string_view utf8);
// The table alone: ASCII and the non-ASCII characters of the scripts' fixed texts.
std::optional<std::string> to_gbk_with_own_table(std::string_view utf8);

}  // namespace orvane
