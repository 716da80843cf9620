#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {

std::filesystem::path self_executable();

// The install root when this binary runs as <root>/Engine/Binaries/Linux/<binary> beside FactoryServer.sh.
std::optional<std::filesystem::path> server_root();

std::filesystem::path home_dir();

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes through a temporary file and a rename, so a running binary can be replaced (no ETXTBSY).
bool write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          std::filesystem::perms perms, std::string& error);

}  // namespace orvane::tools
