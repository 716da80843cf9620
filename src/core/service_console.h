#pragma once

#include "core/console_controller.h"
#include "core/worker_threads.h"

namespace orvane {

class BackupService;
class LogBook;
class Monitor;
class ServerManager;

// The services the web console reads and drives.
struct ConsoleServices {
    ConfigManager& config;
    ServerManager& server;
    Monitor& monitor;
    BackupService& backup;
    LogBook& log_book;
    Clock& clock;
    // Writes one line to the program's log (the window's or the headless host's log path).
    std::function<void(const std::string& line)> log;
};

// The console controller over the services themselves: every read, and the operations as a
// program without a window carries them out (the window overrides those that go through it).
class ServiceConsole : public ConsoleController {
public:
    explicit ServiceConsole(ConsoleServices services) : s_(std::move(services)) {}
    ~ServiceConsole() override;

    std::optional<std::chrono::system_clock::time_point> next_backup_time() const override;
    int player_count() const override;
    int max_players() const override;
    std::string server_name() const override;
    std::string save_name() const override;
    Json server_state() const override;
    std::string server_query_state() const override;
    bool server_running() const override;
    double cpu_usage() const override;
    double memory_usage() const override;
    std::vector<double> cpu_history() const override;
    std::vector<double> mem_history() const override;
    std::vector<ConsoleServerEntry> monitored_servers() const override;
    int active_server() const override;
    ConsoleLogLines log_lines_after(unsigned long long after) const override;
    std::string language() const override;
    ConsoleBackups backups() const override;
    std::string blueprint_dir() const override;

    // The server's settings as stored: a program without a window has no fields.
    void start_server(ConsoleDone done) override;
    void stop_server(ConsoleDone done) override;
    void restart_server(ConsoleDone done) override;
    void select_monitored_server(int index, ConsoleDone done) override;
    void backup_now(ConsoleDone done) override;
    // Without an update service: the answer of one that could not be reached.
    void check_update(std::function<void(const ConsoleUpdateCheck&)> done) override;
    void log(const std::string& message) override;
    Clock& clock() override { return s_.clock; }
    std::optional<GameApiEndpoint> watched_game_api() const override;
    std::string watched_server_label() const override;
    // Into the watched entry (and as `api_token` when it is this machine's server).
    void store_watched_token(const std::string& token, ConsoleDone done) override;

protected:
    const ConsoleServices& services() const { return s_; }
    // Runs long work beside the caller; false when the console is going away.
    bool run_beside(std::function<void(std::stop_token)> work);
    // Ends the work started beside the caller; the first thing a subclass's destructor does.
    void stop_work() { workers_.stop_all(); }

private:
    ConsoleServices s_;
    WorkerThreads workers_;
};

}  // namespace orvane
