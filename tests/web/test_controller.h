/*
 * Plays the host in memory for the console module: tests set plain fields, and the module reads
 * them through getters that copy under one mutex, since its server threads and the test thread
 * work on the same object. An operation is first noted in `calls`, then either answered with
 * `operation_result` before the call returns or parked in `held` until a test answers it.
 * Callbacks run with the mutex released. Time comes from a manual clock, so pauses and expiries
 * pass only when a test moves it.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/blueprint_files.h"
#include "core/console_controller.h"
#include "support/manual_clock.h"

namespace orvane::test {

// The host side as the module tests play it: values they set, operations they record, and
// a clock they move. Operations answer at once unless `answer_operations` is off.
class TestController : public ConsoleController {
public:
    // Mutable so that const getters can lock it. It is not recursive: a test that holds it must
    // not call a getter here, which would lock it again.
    mutable std::mutex mutex;
    ManualClock manual_clock;
    Json state = Json::object();
    bool running = false;
    int players = 0;
    int limit = 4;
    std::string name;
    std::string save;
    std::vector<double> cpu = {};
    std::vector<double> mem = {};
    std::vector<ConsoleServerEntry> servers = {{"本机服务器", "localhost", 7777}};
    int active = 0;
    std::vector<std::string> log_book;  // what the module logged
    std::vector<std::string> panel;     // the operation log the module shows
    std::vector<std::string> calls;     // operations, in order
    std::string folder;                 // the blueprint folder
    ConsoleBackups backup_list;
    std::optional<std::chrono::system_clock::time_point> next_backup;
    bool answer_operations = true;
    std::pair<bool, std::string> operation_result = {true, ""};
    ConsoleUpdateCheck update = {true, false, "v2.3.1", "v2.3.1", "测试版"};
    int blueprint_changes = 0;
    std::optional<GameApiEndpoint> endpoint;  // the watched server's API, when it has one

    std::optional<std::chrono::system_clock::time_point> next_backup_time() const override {
        return locked(next_backup);
    }
    int player_count() const override { return locked(players); }
    int max_players() const override { return locked(limit); }
    std::string server_name() const override { return locked(name); }
    std::string save_name() const override { return locked(save); }
    Json server_state() const override { return locked(state); }
    bool server_running() const override { return locked(running); }
    double cpu_usage() const override {
        // One copy serves both the emptiness check and the last value, so a change between two
        // locked reads cannot leave back() on an empty vector.
        const std::vector<double> values = locked(cpu);
        return values.empty() ? 0.0 : values.back();
    }
    double memory_usage() const override {
        const std::vector<double> values = locked(mem);
        return values.empty() ? 0.0 : values.back();
    }
    std::vector<double> cpu_history() const override { return locked(cpu); }
    std::vector<double> mem_history() const override { return locked(mem); }
    std::vector<ConsoleServerEntry> monitored_servers() const override { return locked(servers); }
    int active_server() const override { return locked(active); }
    // `after` is the number of lines the caller already has. With three panel lines, 1 gives the
    // second and third, and 99 is cut to 3 and gives none; the total of 3 goes along in each case.
    ConsoleLogLines log_lines_after(unsigned long long after) const override {
        const std::lock_guard lock(mutex);
        ConsoleLogLines lines{panel.size(), {}};
        for (size_t i = size_t(std::min<unsigned long long>(after, panel.size())); i < panel.size(); ++i) {
            lines.lines.push_back(panel[i]);
        }
        return lines;
    }
    std::string language() const override { return "zh-CN"; }
    ConsoleBackups backups() const override { return locked(backup_list); }
    std::string blueprint_dir() const override { return locked(folder); }

    void start_server(ConsoleDone done) override { operation("start", std::move(done)); }
    void stop_server(ConsoleDone done) override { operation("stop", std::move(done)); }
    void restart_server(ConsoleDone done) override { operation("restart", std::move(done)); }
    void select_monitored_server(int index, ConsoleDone done) override {
        operation("select:" + std::to_string(index), std::move(done));
    }
    void backup_now(ConsoleDone done) override { operation("backup", std::move(done)); }
    // Answers on the calling thread before it returns, so a caller sees the check as finished at
    // once.
    void check_update(std::function<void(const ConsoleUpdateCheck&)> done) override {
        record("check_update");
        done(locked(update));
    }
    void blueprints_changed() override {
        const std::lock_guard lock(mutex);
        ++blueprint_changes;
    }
    void log(const std::string& message) override {
        const std::lock_guard lock(mutex);
        log_book.push_back(message);
    }
    Clock& clock() override { return manual_clock; }
    std::optional<GameApiEndpoint> watched_game_api() const override { return locked(endpoint); }
    std::string watched_server_label() const override { return "本机服务器 (127.0.0.1)"; }
    void store_watched_token(const std::string& token, ConsoleDone done) override {
        record("store_token");
        {
            // The inner scope ends before done() runs, so the callback may call getters that take
            // the same mutex. Without an endpoint the token is dropped, yet the answer is still a
            // success.
            const std::lock_guard lock(mutex);
            if (endpoint) {
                endpoint->token = token;
            }
        }
        done(true, "");
    }

    std::vector<std::string> logged() const { return locked(log_book); }
    std::vector<std::string> recorded() const { return locked(calls); }
    bool logged_line_starting(const std::string& prefix) const {
        for (const std::string& line : logged()) {
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test that does not scan the line.
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    // The copy is made before the guard is released, so the caller gets a value that no other
    // thread touches. Returning a reference would undo that.
    template <typename T>
    T locked(const T& value) const {
        const std::lock_guard lock(mutex);
        return value;
    }
    void record(const std::string& call) {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Recording comes first, so a test can wait on `calls` to learn that a request has reached the
    // host even when its answer is withheld.
    void operation(const std::string& call, ConsoleDone done) {
        record(call);
        if (locked(answer_operations)) {
            const auto [ok, message] = locked(operation_result);
            done(ok, message);
        } else {
            const std::lock_guard lock(mutex);
            held.push_back(std::move(done));
        }
    }

public:
    // Guarded by `mutex` while the console runs. Each entry keeps a request waiting until a test
    // calls it, or until the console is stopped.
    std::vector<ConsoleDone> held;  // operations left unanswered
};

}  // namespace orvane::test
