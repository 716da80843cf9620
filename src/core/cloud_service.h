#pragma once

#include <memory>
#include <string>

#include "config/config_manager.h"
#include "core/providers/base_provider.h"

// Save games to and from the cloud drive chosen in the settings. Each operation builds a fresh
// provider on the settings mapping and returns its result record.
namespace orvane {

inline constexpr const char* DEFAULT_CLOUD_PROVIDER = "aliyun";
inline constexpr const char* DEFAULT_CLOUD_REMOTE_DIR = "/apps/Orvane/存档备份";
inline constexpr const char* UNKNOWN_PROVIDER = "未知的网盘提供者";

// Null when `cloud_provider` names no registered drive.
std::unique_ptr<BaseProvider> get_cloud_provider(const Json& settings, const DriveEndpoints& endpoints = {});

// The saves in `cloud_remote_dir`.
Json list_saves(const Json& settings, const DriveEndpoints& endpoints = {});
// Into `cloud_remote_dir`; an empty `remote_name` keeps the local file's name.
Json upload_save(const Json& settings, const std::string& local_path, const std::string& remote_name = {},
                 const ProgressCallback& progress = {}, const DriveEndpoints& endpoints = {});
Json download_save(const Json& settings, const std::string& remote_path, const std::string& local_path,
                   const ProgressCallback& progress = {}, const DriveEndpoints& endpoints = {});
Json delete_save(const Json& settings, const std::string& remote_path, const DriveEndpoints& endpoints = {});

}  // namespace orvane
