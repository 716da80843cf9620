// Whatever a server answers to a listing, and whatever a known_hosts file holds: never a crash, and
// never an entry that could climb out of the folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/known_hosts.h"
#include "net/remote_listing.h"

namespace {

void check(const std::vector<orvane::RemoteEntry>& entries) {
    for (const orvane::RemoteEntry& entry : entries) {
        if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
            entry.name.find_first_of("/\\") != std::string::npos) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(orvane::parse_listing(text, false));
    check(orvane::parse_listing(text, true));
    if (const auto entries = orvane::parse_dav_multistatus(text, "/dav/base/")) {
        check(*entries);
    }
    orvane::look_up_known_host(text, "[nas]:2222", {"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA=="});
    orvane::ssh_host_key(text);
    return 0;
}
