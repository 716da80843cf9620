/*
 * Finds the running program's install root and the user's home directory, and reads or replaces
 * whole files. Failed lookups give an empty path, nullopt or a fallback; server_root() builds on
 * self_executable() and passes its failure on.
 */
#include "files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane::tools {

namespace fs = std::filesystem;

fs::path self_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::optional<fs::path> server_root() {
    const fs::path exe = self_executable();
    if (exe.empty()) {
        return std::nullopt;
    }
    // One step drops the file name and three drop folders: /srv/Engine/Binaries/Linux/app gives
    // /srv.
    const fs::path root = exe.parent_path().parent_path().parent_path().parent_path();
    std::error_code ec;
    if (root.empty() || !fs::is_regular_file(root / "FactoryServer.sh", ec)) {
        return std::nullopt;
    }
    return root;
}

fs::path home_dir() {
    // An unset or empty HOME falls through to the password database, then to /tmp.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool write_file_replacing(const fs::path& path, std::string_view content, fs::perms perms,
                          std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The temporary file sits beside the target because a rename cannot cross file systems; the
    // process id keeps two processes apart.
    const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        // Flushing brings out buffered write errors, such as a full disk, before the old file is
        // replaced.
        if (!out.flush()) {
            error = "cannot write " + temp.string();
            return false;
        }
    }
    fs::permissions(temp, perms, ec);
    fs::rename(temp, path, ec);
    if (ec) {
        error = "cannot replace " + path.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace orvane::tools
