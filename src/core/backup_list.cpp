/*
 * Finds finished backups by walking the enabled local locations in the settings and taking each
 * real folder whose name starts with the backup prefix. Every hit gets a time, from its name or
 * else the file system, and a size summed over its files. Malformed settings yield fewer results
 * or an empty list, not an error.
 */
#include "core/backup_list.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "core/backup_manager.h"

namespace orvane {
namespace {

QDateTime time_of(const QFileInfo& folder) {
    // "satisfactory_backup_20240305_140709" leaves "20240305_140709" after the prefix, read as
    // 14:07:09 on 5 March 2024; further text after the time makes it invalid.
    const QDateTime named =
        QDateTime::fromString(folder.fileName().mid(int(std::strlen(BackupService::FOLDER_PREFIX))),
                              QStringLiteral("yyyyMMdd_HHmmss"));
    return named.isValid() ? named : folder.lastModified();
}

std::uint64_t bytes_under(const QString& folder) {
    std::uint64_t total = 0;
    // Links are left out, so data outside the backup does not count towards its size.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += std::uint64_t(it.fileInfo().size());
    }
    return total;
}

}  // namespace

std::vector<LocalBackup> list_local_backups(const Json& settings) {
    std::vector<LocalBackup> found;
    const Json locations = settings.value("backup_locations", Json::array());
    if (!locations.is_array()) {
        return found;
    }
    std::vector<std::string> seen;
    for (const Json& location : locations) {
        if (!location.is_object() || location.value("enabled", Json(false)) != Json(true) ||
            location.value("type", Json()) != Json("local")) {
            continue;
        }
        const Json path = location.value("path", Json(""));
        if (!path.is_string() || path.get<std::string>().empty()) {
            continue;
        }
        const QDir dir(QString::fromStdString(path.get<std::string>()));
        // Resolves links and dots, so two spellings of one folder compare equal; it is empty for a
        // missing folder, which the exists() test rejects.
        const std::string canonical = dir.canonicalPath().toStdString();
        if (!dir.exists() || std::find(seen.begin(), seen.end(), canonical) != seen.end()) {
            continue;  // a location listed twice shows its backups once
        }
        seen.push_back(canonical);
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (!entry.fileName().startsWith(BackupService::FOLDER_PREFIX) || entry.isSymLink()) {
                continue;
            }
            found.push_back({entry.fileName().toStdString(), path.get<std::string>(),
                             entry.absoluteFilePath().toStdString(), time_of(entry),
                             bytes_under(entry.absoluteFilePath())});
        }
    }
    // Stable, so backups of the same time keep the order of their locations.
    std::stable_sort(found.begin(), found.end(),
                     [](const LocalBackup& a, const LocalBackup& b) { return a.made > b.made; });
    return found;
}

}  // namespace orvane
