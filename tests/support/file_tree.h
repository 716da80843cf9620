#pragma once

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace orvane::test {

// Every entry below a folder with its content ("<folder>" for folders), so a test can show that
// an update changed exactly what it should and nothing else.
inline std::map<std::string, std::string> tree_of(const std::string& folder) {
    std::map<std::string, std::string> tree;
    const QDir base(QString::fromStdString(folder));
    QDirIterator walk(base.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        tree[base.relativeFilePath(path).toStdString()] =
            walk.fileInfo().isDir() ? std::string("<folder>") : TempDir::read_file(path.toStdString());
    }
    return tree;
}

}  // namespace orvane::test
