/*
 * Works out from the executable's location whether this is a packaged build, and from that where
 * data and resources lie. The other answers build on is_packaged_build(), so its result decides
 * every path here.
 */
#include "app/run_mode.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "platform/executable_path.h"
#include "platform/user_dirs.h"

namespace orvane {
namespace {

QString executable_dir() {
    return QFileInfo(QString::fromStdString(platform::executable_path())).absolutePath();
}

// Tries a real file instead of reading permission bits. QTemporaryFile fills in the X's with a
// unique name and deletes the file when probe goes out of scope.
bool can_write_into(const QString& dir) {
    QTemporaryFile probe(QDir(dir).filePath(".orvane-write-test-XXXXXX"));
    return probe.open();
}

std::string native(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toStdString();
}

}  // namespace

bool is_packaged_build() {
    return QDir::cleanPath(executable_dir()) != QDir::cleanPath(QStringLiteral(ORVANE_BUILD_RUNTIME_DIR));
}

bool is_system_install() {
    return is_packaged_build() &&
           QFileInfo(QDir(executable_dir()).filePath("_internal/system-install")).isFile();
}

AppPaths resolve_paths() {
    if (!is_packaged_build()) {
        // Development runs keep their data in the build tree, never in the sources.
        QDir().mkpath(QStringLiteral(ORVANE_DEV_DATA_DIR));
        return {native(ORVANE_DEV_DATA_DIR), native(ORVANE_DEV_RESOURCE_DIR)};
    }
    const QString program_dir = executable_dir();
    QString data_dir = program_dir;
    // The system install is tested first, so its folder is never probed. Only the data moves to
    // the fallback; resources stay beside the executable.
    if (is_system_install() || !can_write_into(program_dir)) {
        data_dir = QString::fromStdString(platform::fallback_data_dir());
        QDir().mkpath(data_dir);
    }
    return {native(data_dir), native(QDir(program_dir).filePath("_internal"))};
}

void ensure_internal_dir() {
    if (is_packaged_build()) {
        QDir().mkpath(QDir(executable_dir()).filePath("_internal"));
    }
}

}  // namespace orvane
