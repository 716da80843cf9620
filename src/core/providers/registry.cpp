/*
 * Builds a drive provider from its key, through a table that pairs each key with a factory
 * function.
 */
#include "core/providers/registry.h"

#include "core/providers/aliyun_provider.h"
#include "core/providers/quark_provider.h"

namespace orvane {
namespace {

template <typename Provider>
std::unique_ptr<BaseProvider> make(Json settings, DriveEndpoints endpoints) {
    return std::make_unique<Provider>(std::move(settings), std::move(endpoints));
}

}  // namespace

// The array size is fixed here and in the header, so a new provider needs both raised along with
// its row.
const std::array<ProviderEntry, 2> PROVIDERS = {{
    {"aliyun", "阿里云盘", &make<AliyunProvider>},
    {"quark", "夸克网盘", &make<QuarkProvider>},
}};

std::unique_ptr<BaseProvider> get_provider(const std::string& key, Json settings, DriveEndpoints endpoints) {
    for (const ProviderEntry& entry : PROVIDERS) {
        if (key == entry.key) {
            return entry.create(std::move(settings), std::move(endpoints));
        }
    }
    return nullptr;
}

}  // namespace orvane
