#include "config/config_manager.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <iostream>

namespace orvane {
namespace {

QString qpath(const std::string& path) {
    return QString::fromStdString(path);
}

}  // namespace

bool is_truthy(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    return (value.is_array() || value.is_object()) && !value.empty();
}

ConfigManager::ConfigManager(std::string path) : path_(std::move(path)) {
    load();
}

ConfigManager::FileRead ConfigManager::_read_file(Json& parsed) const {
    QFile file(qpath(path_));
    if (!file.exists()) {
        return FileRead::missing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return FileRead::unusable;
    }
    const QByteArray bytes = file.readAll();
    try {
        parsed = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception&) {
        return FileRead::unusable;
    }
    return parsed.is_object() ? FileRead::parsed : FileRead::unusable;
}

bool ConfigManager::_set_aside_unusable_file() const {
    // The defaults are about to be written over it: keep what the user had.
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    const QString aside = qpath(path_) + ".corrupt-" + stamp;
    return QFile::rename(qpath(path_), aside) || QFile::copy(qpath(path_), aside);
}

void ConfigManager::load() {
    std::lock_guard lock(mutex_);
    Json defaults = DEFAULT_CONFIG();
    _file_had_monitored_servers = true;

    Json parsed;
    const FileRead read = _read_file(parsed);
    bool may_overwrite = true;
    if (read == FileRead::parsed) {
        data_ = std::move(parsed);
        _file_had_monitored_servers = data_.contains("monitored_servers");
        const bool had_first_run = data_.contains("first_run_completed");
        for (auto& [key, value] : defaults.items()) {
            if (!data_.contains(key)) {
                data_[key] = value;
            }
        }
        // An installation set up by an older version skips the first-run dialog.
        const Json& install = data_["install_path"];
        if (!had_first_run && install.is_string() && !install.get<std::string>().empty()) {
            data_["first_run_completed"] = true;
        }
    } else {
        data_ = std::move(defaults);
        if (read == FileRead::unusable) {
            may_overwrite = _set_aside_unusable_file();
        }
    }
    _migrate_legacy_locked();
    _migrate_monitored_servers_locked();
    _migrate_auto_check_locked();
    _migrate_cloud_provider_locked();
    const Json later = LATER_DEFAULTS();
    for (const auto& [key, value] : later.items()) {
        if (!data_.contains(key)) {
            data_[key] = value;
        }
    }
    if (may_overwrite) {
        _save_locked();
    }
}

bool ConfigManager::save() {
    std::lock_guard lock(mutex_);
    return _save_locked();
}

bool ConfigManager::_save_locked() {
    const std::string text = data_.dump(4, ' ', false, Json::error_handler_t::replace);
    QSaveFile file(qpath(path_));
    bool ok = file.open(QIODevice::WriteOnly);
    // Tokens and passwords live here: only the user may read it. File systems without modes
    // (FAT, some network shares) refuse this; the settings must still be saved there.
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ok = ok && file.write(text.data(), qint64(text.size())) == qint64(text.size());
    ok = ok && file.commit();
    if (!ok) {
        std::cout << "保存配置失败: " << file.errorString().toStdString() << std::endl;
    }
    return ok;
}

Json ConfigManager::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    return found == data_.end() ? fallback : *found;
}

Json ConfigManager::at(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    if (found == data_.end()) {
        throw std::out_of_range("no setting '" + key + "'");
    }
    return *found;
}

bool ConfigManager::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

void ConfigManager::set(const std::string& key, Json value, bool autosave) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    if (autosave) {
        _save_locked();
    }
}

void ConfigManager::update(const Json& values) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values.items()) {
        data_[key] = value;
    }
}

Json ConfigManager::setdefault(const std::string& key, Json fallback) {
    std::lock_guard lock(mutex_);
    if (!data_.contains(key)) {
        data_[key] = std::move(fallback);
    }
    return data_[key];
}

Json ConfigManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void ConfigManager::edit(const std::function<void(Json& data)>& edit) {
    std::lock_guard lock(mutex_);
    edit(data_);
}

}  // namespace orvane
