// The update flow from a verified package to the new version in place.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/archive.h"
#include "core/file_tree.h"
#include "core/i18n.h"
#include "core/updater.h"
#include "platform/detached_process.h"
#include "platform/executable_path.h"
#include "platform/safe_file.h"
#include "platform/update_tools.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A callback that tests false, such as an empty std::function, is skipped, so callers may leave
// one unset. Without the test, calling an empty std::function would throw std::bad_function_call.
template <typename Callback, typename... Args>
void call(const Callback& callback, const Args&... args) {
    if (callback) {
        callback(args...);
    }
}

// The sizes are compared first because std::equal walks b as far as a reaches and would read past
// a shorter b. The unsigned char parameters keep bytes above 127 from reaching std::tolower as
// negative values, which is undefined behaviour.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Cleaning comes before the separators are converted, so "." and ".." parts and doubled slashes
// are gone from the paths handed to scripts and processes.
std::string native(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdString();
}

// Both scripts wait for this process to end and then start the program again, so they are told
// the same things about it; the log sits beside the program.
template <typename ScriptInputs>
ScriptInputs program_facts(const QFileInfo& program, const QString& log_name) {
    const QString exe_dir = program.absolutePath();
    ScriptInputs in;
    in.log = native(QDir(exe_dir).filePath(log_name));
    in.pid = QCoreApplication::applicationPid();
    in.exe_path = native(program.absoluteFilePath());
    in.exe_dir = native(exe_dir);
    in.exe_name = program.fileName().toStdString();
    return in;
}

// The system's words when it fails; empty when written.
std::string write_file(const QString& path, const std::string& bytes) {
    return platform::write_file_atomically(native(path), bytes);
}

// Copied beside the target and renamed over it, so a file is either the old one or the new one;
// a file the system keeps in use refuses the rename and stays as it was.
bool replace_file(const fs::path& from, const fs::path& to) {
    // For "app.exe" the copy is first written as "app.exe.orvane-new". Being in the same folder
    // keeps the final rename within one file system, and a leftover from an interrupted run is
    // simply overwritten.
    fs::path fresh = to;
    fresh += ".orvane-new";
    std::error_code error;
    fs::copy_file(from, fresh, fs::copy_options::overwrite_existing, error);
    if (!error) {
        fs::last_write_time(fresh, fs::last_write_time(from, error), error);
    }
    if (!error) {
        fs::permissions(fresh, fs::status(from).permissions(), error);
    }
    // The rename comes last, so the target name never points at a file whose contents are still
    // being copied.
    if (!error) {
        fs::rename(fresh, to, error);
    }
    // The half-made copy is removed with its own error code, and a failure there is ignored: the
    // result is false either way and the target has not been touched.
    if (error) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return false;
    }
    return true;
}

}  // namespace

// Names are matched whole and without regard to case: "Server" is owned by the user, "server2" is
// not. The one exception is the configuration file, which is matched by its beginning.
bool is_user_owned_name(std::string_view name) {
    static constexpr const char* OWN[] = {
        // the user's settings and history, and what an update leaves for the user to read
        "server_config.json", "update_history.txt", "_update_install.log", "_update_setup.log",
        "_restart.log",
        // a running update's own files
        "_update_done.signal", "update_temp", "_update_install.bat", "_update_install.vbs", "_restart.bat",
        "_restart.vbs", "_restart.sh",
        // what the program keeps under its default install root, the program folder
        "manager_logs", "server", "steamcmd", "backups"};
    // 18 is the length of "server_config.json", so "server_config.json.bak" matches as well. The
    // size test comes first so that a shorter name goes straight to the list.
    if (name.size() >= 18 && same_name(name.substr(0, 18), "server_config.json")) {
        return true;  // the file, and copies of an unreadable one set aside beside it
    }
    return std::any_of(std::begin(OWN), std::end(OWN), [&](const char* own) { return same_name(name, own); });
}

bool start_detached(const DetachedCommand& command, std::string& error) {
    return platform::start_detached({command.program, command.args, command.working_dir}, error).has_value();
}

bool Updater::_start_detached(const DetachedCommand& command, std::string& error) const {
    return options_.start_detached ? options_.start_detached(command, error) : start_detached(command, error);
}

// With options_.end_process set, this function can return, so callers make it their last step.
// std::_Exit runs no destructors or atexit handlers, so nothing may be left for them to finish.
void Updater::_end_process(int code) const {
    if (options_.end_process) {
        options_.end_process(code);
        return;
    }
    // At once, without the normal shutdown: the script is waiting for this process to go.
    std::_Exit(code);
}

std::string Updater::_program_path() const {
    return options_.program_path.empty() ? platform::executable_path() : options_.program_path;
}

bool Updater::_wait(std::chrono::milliseconds duration) const {
    return clock_.sleep_for(duration, stop_.get_token());
}

void Updater::_cleanup_temp() const {
    QDir(QString::fromStdString(temp_download_dir())).removeRecursively();
}

// Returns the folder that holds the new version's files, or nothing once a failed extraction has
// been logged. The old "ext" folder is removed first so files from an earlier package cannot mix
// with this one.
std::optional<std::string> Updater::_extract(const std::string& zip_path) {
    const QString folder = QDir(QString::fromStdString(temp_download_dir())).filePath(QStringLiteral("ext"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const ExtractResult result = extract_archive(zip_path, folder.toStdString());
    if (!result.ok) {
        _log(_("解压失败: {}", result.error));
        return std::nullopt;
    }
    // Hidden and system entries are listed too; otherwise a hidden file beside a single folder
    // would go unnoticed and be left out of the update.
    const QFileInfoList top =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // A package holding only "app-1.2" yields "ext/app-1.2"; with a readme beside that folder, or
    // with nothing in it at all, it yields "ext" itself. A link is not followed, since it may lead
    // out of the extracted tree.
    if (top.size() == 1 && top.front().isDir() && !top.front().isSymLink()) {
        return native(top.front().absoluteFilePath());
    }
    return native(folder);
}

// Lays the package over the existing tree: files that exist only in the target stay, and a file
// that cannot be replaced is counted and passed over so the rest still go through.
void Updater::_apply_update_in_place(const std::string& folder, const std::string& version,
                                     const UpdateCallbacks& callbacks) {
    const QString root = QString::fromStdString(
        options_.in_place_root.empty()
            ? QFileInfo(QString::fromStdString(_program_path())).absolutePath().toStdString()
            : options_.in_place_root);
    const QDir source(QString::fromStdString(folder));
    const QDir target(root);
    int copied = 0;
    int skipped = 0;
    QDirIterator walk(source.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        // next() has to run before fileInfo(), which describes the entry that next() last moved
        // to.
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        // With the package in "ext", "ext/lib/a.dll" becomes "lib/a.dll" and lands under the
        // target root at the same place.
        const QString relative = source.relativeFilePath(path);
        if (info.isDir()) {
            QDir().mkpath(target.filePath(relative));
            continue;
        }
        QDir().mkpath(QFileInfo(target.filePath(relative)).absolutePath());
        if (replace_file(fs_path(path.toStdString()), fs_path(target.filePath(relative).toStdString()))) {
            ++copied;
        } else {
            ++skipped;
            _log(_("⚠️ 跳过被占用文件: {}", info.fileName().toStdString()));
        }
    }
    // Only now may the temporary folder go, because a source folder made by _extract lies inside
    // it.
    _cleanup_temp();
    std::string summary = _("✅ 更新完成: 已替换 {} 个文件", copied);
    if (skipped > 0) {
        summary += _(", 跳过 {} 个", skipped);
    }
    _log(summary);
    call(callbacks.in_place_done, version, copied, skipped);
}

// Writes the restart script beside the program, starts it, then ends this process. Each failure
// checked here throws before _end_process, so the program keeps running if the script could not be
// started.
void Updater::_restart_app(const std::optional<std::string>& source_folder) {
    const QFileInfo program(QString::fromStdString(_program_path()));
    const QString exe_dir = program.absolutePath();
    auto in = program_facts<RestartScriptInputs>(program, QStringLiteral("_restart.log"));
    if (source_folder) {
        in.source = native(QString::fromStdString(*source_folder));
    }
    // The folder is passed on rather than deleted here: the source may lie inside it, and the
    // script has yet to run.
    in.temp = native(QString::fromStdString(temp_download_dir()));
    in.pauses = options_.restart_pauses;

    if (platform::RUNS_WINDOWS_INSTALLERS) {
        const QString script = QDir(exe_dir).filePath(QStringLiteral("_restart.bat"));
        const std::optional<std::string> bytes = windows_script_bytes(windows_restart_script(in));
        if (!bytes) {
            throw UpdateError("UnicodeEncodeError", "the restart script cannot be written in GBK");
        }
        // write_file returns the error text, so an empty string means success.
        if (const std::string error = write_file(script, *bytes); !error.empty()) {
            throw UpdateError("OSError", error);
        }
        _start_windows_script(native(script), native(QDir(exe_dir).filePath(QStringLiteral("_restart.vbs"))),
                              native(exe_dir));
    } else {
        const QString script = QDir(exe_dir).filePath(QStringLiteral("_restart.sh"));
        if (const std::string error = write_file(script, posix_script_bytes(posix_restart_script(in)));
            !error.empty()) {
            throw UpdateError("OSError", error);
        }
        std::string error;
        // The script is passed to /bin/sh as an argument, so the file needs no execute permission.
        if (!_start_detached({"/bin/sh", {native(script)}, native(exe_dir)}, error)) {
            throw UpdateError("OSError", error);
        }
    }
    _end_process(0);
}

void Updater::_start_windows_script(const std::string& script, const std::string& launcher,
                                    const std::string& exe_dir) const {
    // The hidden launcher keeps a console window from flashing up; cmd.exe is the way without it.
    std::string error;
    const std::optional<std::string> bytes = windows_script_bytes(windows_script_launcher(script));
    // The steps stop at the first failure: launcher text that cannot be encoded, a launcher that
    // cannot be written or a wscript.exe that does not start all lead to cmd.exe below. Only when
    // that fails too does the caller get an exception.
    if (bytes && write_file(QString::fromStdString(launcher), *bytes).empty() &&
        _start_detached({"wscript.exe", {"//nologo", launcher}, exe_dir}, error)) {
        return;
    }
    if (!_start_detached({"cmd.exe", {"/c", script}, exe_dir}, error)) {
        throw UpdateError("OSError", error);
    }
}

void Updater::_launch_installer(const std::string& installer_path) {
    const QFileInfo installer(QString::fromStdString(installer_path));
    const DetachedCommand interactive{
        native(installer.absoluteFilePath()), {}, native(installer.absolutePath())};
    std::string error;
    // Without a packaged Windows program the installer is opened directly. If it does not start,
    // the failure is logged and the program goes on running.
    if (!options_.packaged || !platform::RUNS_WINDOWS_INSTALLERS) {
        if (_start_detached(interactive, error)) {
            return _end_process(0);
        }
        return _log(_("启动安装程序失败: {}", error));
    }
    try {
        const QFileInfo program(QString::fromStdString(_program_path()));
        const QString exe_dir = program.absolutePath();
        auto in = program_facts<InstallScriptInputs>(program, QStringLiteral("_update_install.log"));
        in.installer = native(installer.absoluteFilePath());
        const std::optional<std::string> bytes = windows_script_bytes(windows_install_script(in));
        if (!bytes) {
            throw UpdateError("UnicodeEncodeError", "the install script cannot be written in GBK");
        }
        const QString script = QDir(exe_dir).filePath(QStringLiteral("_update_install.bat"));
        if (const std::string failure = write_file(script, *bytes); !failure.empty()) {
            throw UpdateError("OSError", failure);
        }
        _start_windows_script(native(script),
                              native(QDir(exe_dir).filePath(QStringLiteral("_update_install.vbs"))),
                              native(exe_dir));
    } catch (const std::exception& failure) {
        // Logged before the installer is opened by hand, because a successful start leads straight
        // to the end of the process.
        _log(_("启动安装程序失败: {}，将打开安装向导手动安装", failure.what()));
        if (!_start_detached(interactive, error)) {
            return;
        }
    }
    // Reached once either the script or the interactive installer has started; if neither did, the
    // return above keeps the program alive.
    _end_process(0);
}

}  // namespace orvane
