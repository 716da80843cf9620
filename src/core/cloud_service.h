#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "config/config_manager.h"
#include "core/providers/base_provider.h"

// Save games to and from the cloud drive chosen in the settings. Each operation builds a fresh
// provider on the settings mapping and returns its result record. When the drive renewed the
// credentials during the operation (Quark's cookie through Set-Cookie, Aliyun Drive's access and
// single-use refresh token), the record also holds RENEWED_CREDENTIALS: an object of settings keys
// and their new values, which the caller stores (`update` and `save` of the store), whether the
// operation succeeded or not. A failure because the drive refused the stored credentials, past
// any renewal, holds CREDENTIALS_REFUSED = true: the user has to authorise again.
//
// A stop requested on `stop` ends the operation at the next chunk or wait, as a failure; a
// download stopped so leaves the local file as it was.
namespace orvane {

inline constexpr const char* DEFAULT_CLOUD_PROVIDER = "aliyun";
inline constexpr const char* DEFAULT_CLOUD_REMOTE_DIR = "/apps/Orvane/存档备份";
inline constexpr const char* UNKNOWN_PROVIDER = "未知的网盘提供者";
inline constexpr const char* RENEWED_CREDENTIALS = "renewed_credentials";
inline constexpr const char* CREDENTIALS_REFUSED = "credentials_refused";

// Null when `cloud_provider` names no registered drive.
std::unique_ptr<BaseProvider> get_cloud_provider(const Json& settings, const DriveEndpoints& endpoints = {});

// The saves in `cloud_remote_dir`.
Json list_saves(const Json& settings, const DriveEndpoints& endpoints = {}, std::stop_token stop = {});
// Into `cloud_remote_dir`; an empty `remote_name` keeps the local file's name.
Json upload_save(const Json& settings, const std::string& local_path, const std::string& remote_name = {},
                 const ProgressCallback& progress = {}, const DriveEndpoints& endpoints = {},
                 std::stop_token stop = {});
Json download_save(const Json& settings, const std::string& remote_path, const std::string& local_path,
                   const ProgressCallback& progress = {}, const DriveEndpoints& endpoints = {},
                   std::stop_token stop = {});
Json delete_save(const Json& settings, const std::string& remote_path, const DriveEndpoints& endpoints = {},
                 std::stop_token stop = {});

}  // namespace orvane
