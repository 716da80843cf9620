#pragma once

#include "core/service_console.h"

namespace orvane {

class App;

// The web console's controller in the window: reads come from the services, and whatever the
// console does goes through the window thread, as a click would, so that the window shows it.
class WindowConsole final : public ServiceConsole {
public:
    WindowConsole(App& window, ConsoleServices services);
    ~WindowConsole() override;

    std::string blueprint_dir() const override;
    void start_server(ConsoleDone done) override;
    void stop_server(ConsoleDone done) override;
    void restart_server(ConsoleDone done) override;
    void select_monitored_server(int index, ConsoleDone done) override;
    void backup_now(ConsoleDone done) override;
    void blueprints_changed() override;
    // Through the window, whose token field shows it.
    void store_watched_token(const std::string& token, ConsoleDone done) override;
    // From the window's update service, on its worker; the window's own check is left alone.
    void check_update(std::function<void(const ConsoleUpdateCheck&)> done) override;

private:
    App& window_;
};

}  // namespace orvane
