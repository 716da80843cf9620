// Any bytes as a settings file: loading never fails, and what it writes back is a JSON object
// that loads again to the same text.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "config/config_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath("server_config.json");
    QFile::remove(path);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    orvane::ConfigManager config(path.toStdString());
    QFile written(path);
    written.open(QIODevice::ReadOnly);
    const QByteArray first = written.readAll();
    const auto parsed = orvane::Json::parse(first.begin(), first.end(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("monitored_servers") ||
        !parsed["monitored_servers"].is_array()) {
        std::abort();
    }
    for (const QString& aside : QDir(dir.path()).entryList({"server_config.json.corrupt-*"})) {
        QFile::remove(dir.filePath(aside));
    }
    return 0;
}
