#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

namespace orvane::test {

// A folder that lives as long as the test.
class TempDir {
public:
    std::string path() const { return dir_.path().toStdString(); }
    // With links resolved, as /proc and the kernel name the folder.
    std::string canonical_path() const { return QFileInfo(dir_.path()).canonicalFilePath().toStdString(); }
    std::string file(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    // Creates missing folders on the way.
    void write(const std::string& name, const std::string& content) const {
        const QString path = QString::fromStdString(file(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(content.data(), qint64(content.size()));
    }
    std::string read(const std::string& name) const { return read_file(file(name)); }

    static std::string read_file(const std::string& path) {
        QFile in(QString::fromStdString(path));
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
    }
    static bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

private:
    QTemporaryDir dir_;
};

}  // namespace orvane::test
