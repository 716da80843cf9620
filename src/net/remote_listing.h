#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One entry of a remote folder.
struct RemoteEntry {
    std::string name;
    bool folder = false;
    bool link = false;    // a symbolic link, of whatever it points to
    long long size = -1;  // bytes of a file, -1 when not told
};

// The readers of what SFTP, FTP and WebDAV servers answer to a listing. Entries for the folder
// itself and its parent ("." and ".."), names with a slash, a backslash or a control character, and
// lines that name no entry are left out.

// A line of an "ls -l" listing (SFTP, FTP LIST), or of the DOS style some FTP servers use.
std::optional<RemoteEntry> parse_long_listing_line(std::string_view line);
// A line of an FTP MLSD answer: "type=dir;size=0;modify=...; name".
std::optional<RemoteEntry> parse_mlsd_line(std::string_view line);
// Every entry of a whole listing, one line each (CRLF or LF).
std::vector<RemoteEntry> parse_listing(std::string_view text, bool mlsd);
// The answer to a PROPFIND of Depth 1 on the folder at `folder_path` (the path of the request,
// percent-encoded or not): the folder's direct children. None when the answer is no multistatus.
std::optional<std::vector<RemoteEntry>> parse_dav_multistatus(std::string_view xml,
                                                              std::string_view folder_path);

// "%20" to " "; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);
// Every byte but the unreserved ones of an address ("A-Za-z0-9-._~") as %XX.
std::string percent_encode(std::string_view text);

}  // namespace orvane
