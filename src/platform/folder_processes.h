#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::platform {

// A process of this user whose program lies in a given folder.
struct FolderProcess {
    long pid = 0;
    std::string program;  // full path of the executable, or of the script its "#!" interpreter runs
    bool script = false;  // run by an interpreter: it ends once the program it started has ended
};

// This user's processes (this one excepted) whose executable, or whose script started through its
// "#!" line, lies under `folder`. Nothing when the folder is empty or does not exist. A program of
// the same name elsewhere, or another user's, is never listed. Linux: /proc; Windows: Toolhelp and
// QueryFullProcessImageName.
std::vector<FolderProcess> processes_under(const std::string& folder);

// Asks those processes to end by themselves, as their terminal or console would, each once: the
// ones in `already_asked` are left alone (a second interrupt makes a server quit without saving).
// Linux: SIGINT to the binaries (a launch script ends by itself with the program it started, so a
// script gets it only when no binary runs and nothing was asked before). Windows: WM_CLOSE to their top-level
// windows (closing a console window sends its programs the close event). Returns the processes asked now.
std::vector<long> interrupt_processes_under(const std::string& folder,
                                            const std::vector<long>& already_asked = {});

struct KillResult {
    std::vector<std::string> programs;  // file names of the programs ended, each once, in the order met
    bool failed = false;                // one could not be ended, or the processes could not be listed
};

// Forcibly ends them: Linux SIGKILL; Windows taskkill /PID <pid> /F. Looks again until a look finds
// nothing (a launch script may have started its program just before it was ended), within
// `time_limit`.
KillResult kill_processes_under(const std::string& folder, std::chrono::milliseconds time_limit);

}  // namespace orvane::platform
