#pragma once

#include "core/service_console.h"

namespace orvane {

class Updater;

// The web console's controller without a window: the services' own reads and operations, and
// the update check through the update service.
class HeadlessConsole final : public ServiceConsole {
public:
    HeadlessConsole(ConsoleServices services, Updater& updater);
    ~HeadlessConsole() override;

    void check_update(std::function<void(const ConsoleUpdateCheck&)> done) override;

private:
    Updater& updater_;
};

}  // namespace orvane
