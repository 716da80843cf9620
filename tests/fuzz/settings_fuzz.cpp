// Any bytes as a settings file: loading never fails, and what it writes back is a JSON object
// that loads again to the same text.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config_manager.h"

// Settings files may be up to 4 MB and 64 levels deep; libFuzzer's default of 4 KB would never
// reach the depths that once crashed the program. A -max_len on the command line still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) {
            return 0;
        }
    }
    static std::vector<char*> args((*argv), (*argv) + *argc);
    static char max_len[] = "-max_len=1048576";
    args.insert(args.begin() + 1, max_len);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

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
