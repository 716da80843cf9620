/*
 * Keeps one desktop entry file for each name in the user's autostart folder, and the file's
 * presence is the only state. The folder is worked out from the environment on each call, so a
 * changed variable takes effect at once. When an entry is set, its command is split into words,
 * each word is quoted for the Exec key, and the joined line is escaped as a string value, in that
 * order. The result goes to a partial file that is then renamed to the final name.
 */
#include "autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

fs::path autostart_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        return fs::path(xdg) / "autostart";
    }
    // An empty HOME counts as unset, and the user database is asked instead. If that fails too,
    // the path becomes relative: ./.config/autostart.
    const char* home = std::getenv("HOME");
    std::string base = (home && *home) ? home : "";
    if (base.empty()) {
        const passwd* entry = ::getpwuid(::getuid());
        base = (entry && entry->pw_dir) ? entry->pw_dir : ".";
    }
    return fs::path(base) / ".config" / "autostart";
}

fs::path entry_path(const std::string& name) {
    return autostart_dir() / (name + ".desktop");
}

std::string error_text(int error, const fs::path& path) {
    return std::generic_category().message(error) + ": " + path.string();
}

// The command line as Windows reads it: a word that starts with a double quote runs to the next.
std::vector<std::string> split_command(const std::string& command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ' || command[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // Quotes may also open inside a word, and the pieces join: a"b c"d gives the single word
        // ab cd. A pair of quotes with nothing between them gives an empty word, which is kept.
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') {
            if (command[i] == '"') {
                const size_t close = command.find('"', i + 1);
                // A quote that is never closed takes the rest of the command.
                const size_t end = close == std::string::npos ? command.size() : close;
                word.append(command, i + 1, end - i - 1);
                i = end == command.size() ? end : end + 1;
            } else {
                word += command[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// One argument of an Exec key: quoted when it holds a reserved character, '%' doubled so that it
// is no field code.
std::string exec_argument(const std::string& word) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty word needs the quotes, or the argument would vanish from the line.
    const bool quote = word.empty() || word.find_first_of(reserved) != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : word) {
        // Inside quotes only these four take a backslash; for the other reserved characters the
        // quotes are enough.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return quote ? out + "\"" : out;
}

// Readers undo the string escapes before the quoting, so they are applied last.
std::string escape_string_value(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string exec_value(const std::string& command) {
    std::string line;
    for (const std::string& word : split_command(command)) {
        // An empty line marks the first word reliably, since even an empty word adds two quotes.
        line += (line.empty() ? "" : " ") + exec_argument(word);
    }
    // Both layers add backslashes: the word a$b becomes "a\$b" after quoting and "a\\$b" in the
    // file.
    return escape_string_value(line);
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so the next one starts after the bytes already
        // taken.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since repeating it might never end. The caller reads errno
        // afterwards.
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool autostart_entry_exists(const std::string& name) {
    // With an error code the check does not throw; a lookup that fails reads as no entry.
    std::error_code ignored;
    return fs::exists(entry_path(name), ignored);
}

std::string set_autostart_entry(const std::string& name, const std::string& command) {
    const fs::path dir = autostart_dir();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return error.message() + ": " + dir.string();
    }
    const std::string content =
        "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" + exec_value(command) +
        "\nX-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed over, so that a desktop reading at logon never sees half a file.
    const fs::path target = dir / (name + ".desktop");
    // The same folder keeps both names on one file system, which rename requires. The ending
    // .partial keeps a leftover from counting as a .desktop file.
    const fs::path partial = dir / ("." + name + ".desktop.partial");
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return error_text(errno, partial);
    }
    const bool written = write_all(fd, content);
    // Saved now because close may overwrite errno.
    const int write_error = errno;
    // Close stands first so that it runs even after a failed write. Its own result matters too, as
    // some file systems report a write error only here.
    if (::close(fd) != 0 || !written) {
        const int failure = written ? errno : write_error;
        ::unlink(partial.c_str());
        return error_text(failure, partial);
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const int failure = errno;
        ::unlink(partial.c_str());
        return error_text(failure, target);
    }
    return {};
}

std::string remove_autostart_entry(const std::string& name) {
    const fs::path path = entry_path(name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return error_text(errno, path);
    }
    return {};
}

}  // namespace orvane::platform
