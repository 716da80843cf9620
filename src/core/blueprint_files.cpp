/*
 * Finds the blueprint folder and lists, adds, copies and deletes the files directly in it.
 * blueprint_dir picks the folder, which callers pass to the other functions; no state is kept
 * between calls. Lookup and deletion reduce a name with blueprint_file_name before joining it to
 * the folder, while add_blueprint refuses a name that this would change. free_name and
 * add_blueprint walk the same series of names from candidate(), but only add_blueprint claims one,
 * by creating the file.
 */
#include "core/blueprint_files.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/file_tree.h"
#include "core/text_trim.h"
#include "platform/user_dirs.h"

namespace orvane::blueprints {
namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name, so that a folder where each try is taken ends in a failure,
// not an endless loop.
constexpr int kMostCandidates = 1000;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

bool is_folder(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_directory(fs_path(path), error);
}

// A plain file, not a link: a link could lead a download or a listing out of the folder.
bool is_plain_file(const fs::path& path) {
    // symlink_status describes the link itself, where status would follow it to its target. A
    // missing path is no regular file either.
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// "bp.sbp" -> {"bp", ".sbp"}; a leading dot starts no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    // ".sbp" has its only dot at 0, before the first other character at 1, and stays whole;
    // "a.b.sbp" splits at the last dot into "a.b" and ".sbp".
    const size_t first = name.find_first_not_of('.');
    const size_t dot = name.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot <= first) {
        return {name, ""};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

// For "bp.sbp" the tries run "bp.sbp", "bp_20240501_183000.sbp", "bp_20240501_183000_2.sbp" and so
// on; attempt 1 carries the time without a number.
std::string candidate(const std::string& name, const QDateTime& now, int attempt) {
    if (attempt == 0) {
        return name;
    }
    const auto [stem, extension] = split_extension(name);
    std::string taken = stem + "_" + now.toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    if (attempt > 1) {
        taken += "_" + std::to_string(attempt);
    }
    return taken + extension;
}

std::string path_in(const std::string& folder, const std::string& name) {
    return utf8(fs_path(folder) / fs_path(name));
}

}  // namespace

std::string default_blueprints_root() {
    const std::string saves = platform::default_save_games_dir();
    // A relative path would depend on the directory the program was started in.
    if (saves.empty() || !fs_path(saves).is_absolute()) {
        return {};
    }
    return utf8(fs_path(saves) / "blueprints");
}

std::string blueprint_dir(const FolderChoice& choice) {
    if (is_folder(choice.configured)) {
        return choice.configured;
    }
    // Unlike the configured path, the entry is returned without a check that it exists, so a
    // mistyped folder shows up in the operations that use it.
    if (const std::string entry = trimmed(choice.entry); !entry.empty()) {
        return entry;
    }
    const std::string root =
        choice.blueprints_root.empty() ? default_blueprints_root() : choice.blueprints_root;
    if (root.empty()) {
        return {};
    }
    // The session name comes from the server's answer: only a plain folder name is followed.
    if (!choice.session.empty() && blueprint_file_name(choice.session) == choice.session &&
        is_folder(path_in(root, choice.session))) {
        return path_in(root, choice.session);
    }
    std::error_code error;
    std::vector<fs::path> subfolders;
    for (auto it = fs::directory_iterator(fs_path(root), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->is_directory(error)) {
            subfolders.push_back(it->path());
        }
    }
    // With several subfolders and no match for the session there is no telling which one is meant,
    // so the root is used. A root that can't be read gives no subfolders and ends there too.
    if (subfolders.size() == 1) {
        return utf8(subfolders.front());
    }
    // A failure here is not reported: the root is returned either way.
    fs::create_directories(fs_path(root), error);
    return root;
}

std::string blueprint_file_name(std::string_view text) {
    // Both slashes count on every platform, as a browser may send a path of another system:
    // "C:\maps\bp.sbp" gives "bp.sbp".
    const size_t slash = text.find_last_of("/\\");
    const std::string name = trimmed(slash == std::string_view::npos ? text : text.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") {
        return {};
    }
    // A drive letter or stream name (":"), characters Windows refuses, and control characters
    // would let a name mean another place than the folder.
    for (const char c : name) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
            return {};
        }
    }
    return name;
}

std::string name_from_list_line(std::string_view selected) {
    const std::string text = trimmed(selected);
    // list_line puts two blanks after the name, so single blanks inside a name survive: "my
    // base.sbp  (3.5 KB)" gives "my base.sbp".
    const size_t gap = text.find("  ");
    return blueprint_file_name(gap == std::string::npos ? text : text.substr(0, gap));
}

bool is_blueprint_file_name(std::string_view name) {
    const QString lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower();
    return lower.endsWith(QStringLiteral(".sbp")) || lower.endsWith(QStringLiteral(".sbpcfg"));
}

std::vector<BlueprintFile> list_blueprints(const std::string& folder) {
    std::vector<BlueprintFile> files;
    if (folder.empty()) {
        return files;
    }
    std::error_code error;
    // An error while stepping ends the walk, and the files gathered so far are still returned.
    for (auto it = fs::directory_iterator(fs_path(folder), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (!is_plain_file(it->path())) {
            continue;
        }
        const QFileInfo info(qs(utf8(it->path())));
        files.push_back({utf8(it->path().filename()), std::uint64_t(info.size()), info.lastModified()});
    }
    std::sort(files.begin(), files.end(),
              [](const BlueprintFile& a, const BlueprintFile& b) { return a.name < b.name; });
    return files;
}

std::string list_line(const BlueprintFile& file) {
    return file.name + "  (" + QString::number(double(file.bytes) / 1024.0, 'f', 1).toStdString() +
           " KB)  [" + file.modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + "]";
}

std::optional<std::string> existing_file(const std::string& folder, std::string_view name) {
    const std::string file = blueprint_file_name(name);
    if (folder.empty() || file.empty() || !is_plain_file(fs_path(folder) / fs_path(file))) {
        return std::nullopt;
    }
    return path_in(folder, file);
}

// Only looks, without reserving: another writer can take the name before the caller uses it. Links
// count as taken even when their target is gone. Empty when every try is taken.
std::string free_name(const std::string& folder, const std::string& name, const QDateTime& now) {
    for (int attempt = 0; attempt < kMostCandidates; ++attempt) {
        const std::string next = candidate(name, now, attempt);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(fs_path(folder) / fs_path(next), error))) {
            return next;
        }
    }
    return {};
}

AddResult add_blueprint(const std::string& folder, const std::string& name, std::string_view content,
                        const QDateTime& now) {
    if (folder.empty()) {
        return {false, {}, "no blueprint folder"};
    }
    // "maps/bp.sbp" is refused here, not shortened to "bp.sbp"; reducing the name is the caller's
    // part.
    if (blueprint_file_name(name) != name) {
        return {false, {}, "not a file name: " + name};
    }
    for (int attempt = 0; attempt < kMostCandidates; ++attempt) {
        const std::string next = candidate(name, now, attempt);
        QFile file(qs(path_in(folder, next)));
        // Created only when absent, so that a name taken a moment ago is never written over.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name leads to the next try; any other failure, such as a missing folder,
            // would only repeat itself and is returned. The link test is needed because exists()
            // follows links and calls a dangling one absent.
            if (QFileInfo::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink()) {
                continue;
            }
            return {false, {}, file.errorString().toStdString()};
        }
        // Written data may still sit in Qt's buffer; flush() brings out a full disk while it can
        // be reported.
        const bool written =
            file.write(content.data(), qint64(content.size())) == qint64(content.size()) && file.flush();
        // Read before close(), which can reset the error.
        const std::string error = file.errorString().toStdString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            file.remove();
            return {false, {}, error};
        }
        return {true, next, {}};
    }
    return {false, {}, "no free name for " + name};
}

// Reads the whole source into memory and saves it through add_blueprint, so both ways in share the
// naming and cleanup rules.
AddResult copy_blueprint(const std::string& folder, const std::string& source, const QDateTime& now) {
    QFile in(qs(source));
    if (!in.open(QIODevice::ReadOnly)) {
        return {false, {}, in.errorString().toStdString()};
    }
    const QByteArray content = in.readAll();
    // readAll() has no failure result of its own: a broken read looks like a short or empty file
    // until error() is asked.
    if (in.error() != QFileDevice::NoError) {
        return {false, {}, in.errorString().toStdString()};
    }
    const QDateTime modified = QFileInfo(in).lastModified();
    in.close();
    const std::string name = blueprint_file_name(QFileInfo(qs(source)).fileName().toStdString());
    AddResult added =
        add_blueprint(folder, name, std::string_view(content.constData(), size_t(content.size())), now);
    if (added.ok) {
        QFile out(qs(path_in(folder, added.saved_as)));
        // Setting the time needs an open file, and WriteOnly alone would empty the one just saved.
        // If this fails, the copy still counts as added, with its new time.
        if (out.open(QIODevice::ReadWrite)) {
            out.setFileTime(modified, QFileDevice::FileModificationTime);
        }
    }
    return added;
}

DeleteResult delete_blueprint(const std::string& folder, std::string_view name) {
    DeleteResult result;
    result.name = blueprint_file_name(name);
    if (folder.empty() || result.name.empty()) {
        result.outcome = DeleteOutcome::not_found;
        return result;
    }
    const fs::path target = fs_path(folder) / fs_path(result.name);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    // Links pass too, unlike in list_blueprints, since remove() takes away the link and not its
    // target. Folders are reported as not found.
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
        result.outcome = DeleteOutcome::not_found;
        return result;
    }
    // remove() returns false without an error when the file vanished after the check above; that
    // counts as failed, with "not removed" as its text.
    if (!fs::remove(target, error) || error) {
        result.outcome = DeleteOutcome::failed;
        result.error = error ? error.message() : "not removed";
        return result;
    }
    result.outcome = DeleteOutcome::deleted;
    return result;
}

}  // namespace orvane::blueprints
