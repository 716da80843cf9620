#include "core/utils.h"

#include <QDir>
#include <QFile>
#include <charconv>

#include "core/setting_numbers.h"
#include "platform/dedicated_server.h"

namespace orvane {
namespace {

std::string join(const std::string& folder, const char* name) {
    return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).filePath(name)).toStdString();
}

std::string trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

const QString LOG_PREFIX = QStringLiteral("operation_");
const QString LOG_SUFFIX = QStringLiteral(".log");

}  // namespace

InstallPaths get_paths(const std::string& install_root) {
    if (install_root.empty()) {
        return {};
    }
    const std::string steamcmd = join(install_root, "steamcmd");
    return {steamcmd, join(install_root, "server"),
            join(steamcmd, platform::dedicated_server::STEAMCMD_PROGRAM), join(install_root, "backups")};
}

std::vector<long long> parse_version(std::string_view version) {
    std::string text;
    for (const char c : version) {
        if (c != 'v') {
            text += c;
        }
    }
    std::vector<long long> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = std::min(text.find('.', start), text.size());
        const std::string piece = trimmed(std::string_view(text).substr(start, dot - start));
        size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
            ++digits;
        }
        if (digits == 0) {
            break;
        }
        long long number = 0;
        if (std::from_chars(piece.data(), piece.data() + digits, number).ec != std::errc()) {
            return {0, 0};  // too large to be a version
        }
        numbers.push_back(number);
        start = dot + 1;
    }
    return numbers.empty() ? std::vector<long long>{0, 0} : numbers;
}

OperationLogger::OperationLogger(const ConfigManager& config, Clock& clock)
    : config_(config), clock_(clock) {}

std::string OperationLogger::_get_log_dir() const {
    const Json root = config_.get("install_path", "");
    if (!root.is_string() || root.get<std::string>().empty()) {
        return {};
    }
    const QString dir = QDir(QString::fromStdString(root.get<std::string>())).filePath("manager_logs");
    if (!QDir().mkpath(dir)) {
        return {};
    }
    return QDir::toNativeSeparators(dir).toStdString();
}

void OperationLogger::write(const std::string& line) {
    std::lock_guard lock(mutex_);
    const std::string dir = _get_log_dir();
    if (dir.empty()) {
        return;
    }
    const QString today = clock_.now().date().toString("yyyyMMdd");
    QFile file(QDir(QString::fromStdString(dir)).filePath(LOG_PREFIX + today + LOG_SUFFIX));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const std::string entry = line + "\n";
        file.write(entry.data(), qint64(entry.size()));
    }
    if (today.toStdString() != last_cleanup_date_) {
        last_cleanup_date_ = today.toStdString();
        _cleanup_locked(dir);
    }
}

void OperationLogger::cleanup_expired() {
    std::lock_guard lock(mutex_);
    const std::string dir = _get_log_dir();
    if (!dir.empty()) {
        _cleanup_locked(dir);
    }
}

void OperationLogger::_cleanup_locked(const std::string& dir) {
    const Json days = config_.get("log_retain_days", 7);
    if (!days.is_number_integer()) {
        return;  // an odd setting deletes nothing rather than everything
    }
    // Fewer than one day would put the cut-off after today and delete every log; a century is
    // as good as forever and keeps the date within four-digit years.
    const long long retained = bounded_setting(days, 1, 36500, 7);
    const QString cutoff = clock_.now().date().addDays(-retained).toString("yyyyMMdd");
    QDir folder(QString::fromStdString(dir));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.size() < LOG_PREFIX.size() + LOG_SUFFIX.size() || !name.startsWith(LOG_PREFIX) ||
            !name.endsWith(LOG_SUFFIX)) {
            continue;
        }
        const QString date = name.mid(LOG_PREFIX.size(), name.size() - LOG_PREFIX.size() - LOG_SUFFIX.size());
        if (date < cutoff && !folder.remove(name)) {
            return;  // tried again on the next day's first write
        }
    }
}

}  // namespace orvane
