#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/worker_threads.h"
#include "ui/ui_queue.h"

class QAbstractButton;

namespace orvane {

// Long window actions (install, SteamCMD, delete, backups, transfers, update checks): the work
// runs beside the window with its buttons disabled, its result is handed back to the window
// thread, and the buttons come back. The busy state belongs to the action, not to the buttons,
// so a page rebuilt while the work runs shows it still busy.
class BusyActions {
public:
    explicit BusyActions(UiQueue& queue);
    ~BusyActions();
    BusyActions(const BusyActions&) = delete;
    BusyActions& operator=(const BusyActions&) = delete;

    // Registers a button of an action (several may share a key: the delete button is in every
    // navigation layout) and gives it the action's state. Window thread.
    void bind(const std::string& key, QAbstractButton* button);
    // Enables or disables the buttons of a key by hand; a busy action's stay disabled.
    void set_enabled(const std::string& key, bool enabled);
    bool busy(const std::string& key) const;
    // The first live button of a key, or null.
    QAbstractButton* button(const std::string& key) const;

    // What a worker hands back to run on the window thread (may be empty).
    using Work = std::function<std::function<void()>(std::stop_token)>;
    // Starts `work` on a worker with `keys` busy. False, with nothing started, when one of them is
    // busy already or the window is going away.
    bool run(const std::vector<std::string>& keys, Work work);
    // For work a service runs on its own thread: marks `keys` busy now and returns the finisher,
    // which any thread calls once with what is to run on the window thread; the keys are free
    // again after that ran. None when one of the keys is busy.
    using Finish = std::function<void(std::function<void()> then)>;
    std::optional<Finish> begin(const std::vector<std::string>& keys);

    // The window is going away: no more hand-backs; workers are asked to stop and joined.
    void stop_all();

private:
    void _apply(const std::string& key);
    void _end(const std::vector<std::string>& keys);
    bool _claim(const std::vector<std::string>& keys);

    UiQueue::Poster post_;
    std::map<std::string, std::vector<QPointer<QAbstractButton>>> buttons_;
    std::map<std::string, bool> enabled_by_hand_;
    std::set<std::string> busy_;
    WorkerThreads workers_;
};

}  // namespace orvane
