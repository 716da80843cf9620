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

namespace {

// How long a line may wait to be written with the ones after it; a flood waits no longer either.
constexpr auto kGatherTime = std::chrono::milliseconds(200);
// Past this much queued text the writer is told at once.
constexpr size_t kGatherBytes = 256 * 1024;

bool is_urgent(const std::string& line) {
    // A warning or an error must be on disk even if the program ends right after it.
    return line.find("⚠️") != std::string::npos || line.find("❌") != std::string::npos;
}

}  // namespace

OperationLogger::OperationLogger(const ConfigManager& config, Clock& clock)
    : config_(config), clock_(clock), writer_([this](std::stop_token stop) { _loop(stop); }) {}

OperationLogger::~OperationLogger() {
    writer_.request_stop();
    queued_.notify_all();
    writer_.join();
    std::vector<Entry> rest;
    {
        const std::lock_guard lock(queue_mutex_);
        rest.swap(queue_);
    }
    _write_entries(rest);
}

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
    // The day is the moment of the write's, not of the file's: a line just before midnight goes
    // to that day's file.
    const QDate today = clock_.now().date();
    bool wake = false;
    {
        const std::lock_guard lock(queue_mutex_);
        if (today != queued_date_) {
            queued_date_ = today;
            queued_day_ = today.toString(QStringLiteral("yyyyMMdd"));
        }
        Entry entry{queued_day_, line};
        queued_bytes_ += line.size() + 1;
        wake = queue_.empty() || is_urgent(line) || queued_bytes_ >= kGatherBytes;
        urgent_ = urgent_ || is_urgent(line) || queued_bytes_ >= kGatherBytes;
        queue_.push_back(std::move(entry));
    }
    if (wake) {
        queued_.notify_one();
    }
}

void OperationLogger::flush() {
    std::unique_lock lock(queue_mutex_);
    const unsigned long long wanted = ++wanted_batches_;
    urgent_ = true;
    queued_.notify_one();
    drained_.wait(lock, [&] { return written_batches_ >= wanted || !writer_.joinable(); });
}

void OperationLogger::_loop(std::stop_token stop) {
    _write_until(stop);
    // The file belongs to this thread: closed here, Qt's record of the thread goes with it
    // rather than outliving it.
    const std::lock_guard lock(file_mutex_);
    file_.reset();
    file_path_.clear();
}

void OperationLogger::_write_until(const std::stop_token& stop) {
    std::unique_lock lock(queue_mutex_);
    while (!stop.stop_requested()) {
        // Idle until a line comes; then a moment for the ones after it, unless one is urgent.
        queued_.wait(lock, stop, [&] { return !queue_.empty() || wanted_batches_ > written_batches_; });
        if (stop.stop_requested()) {
            return;
        }
        queued_.wait_for(lock, stop, kGatherTime, [&] { return urgent_; });
        std::vector<Entry> batch;
        batch.swap(queue_);
        queued_bytes_ = 0;
        urgent_ = false;
        const unsigned long long wanted = wanted_batches_;
        lock.unlock();
        _write_entries(batch);
        lock.lock();
        written_batches_ = std::max(written_batches_, wanted);
        drained_.notify_all();
    }
}

void OperationLogger::_write_entries(std::vector<Entry>& entries) {
    if (entries.empty()) {
        return;
    }
    const std::lock_guard lock(file_mutex_);
    // The folder is asked once per batch: the install root may change between two.
    const std::string dir = _get_log_dir();
    if (dir.empty()) {
        file_.reset();
        file_path_.clear();
        return;
    }
    std::string chunk;
    QString chunk_day;
    const auto write_chunk = [&] {
        if (chunk.empty()) {
            return;
        }
        const QString path = QDir(QString::fromStdString(dir)).filePath(LOG_PREFIX + chunk_day + LOG_SUFFIX);
        if (path != file_path_ || !file_) {
            // A new day or another folder: the old file is done with.
            file_ = std::make_unique<QFile>(path);
            file_path_ = path;
            if (!file_->open(QIODevice::WriteOnly | QIODevice::Append)) {
                file_.reset();
                file_path_.clear();
            }
        }
        if (file_) {
            file_->write(chunk.data(), qint64(chunk.size()));
            file_->flush();
        }
        chunk.clear();
    };
    for (Entry& entry : entries) {
        if (entry.day != chunk_day) {
            write_chunk();
            chunk_day = entry.day;
            if (chunk_day.toStdString() != last_cleanup_date_) {
                last_cleanup_date_ = chunk_day.toStdString();
                _cleanup_locked(dir);
            }
        }
        chunk.append(entry.line).push_back('\n');
    }
    write_chunk();
}

void OperationLogger::cleanup_expired() {
    std::lock_guard lock(file_mutex_);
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
