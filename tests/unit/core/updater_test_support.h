/*
 * Gives updater tests a setting in which the updater talks to loopback servers, its waits take no
 * time, and its callbacks land in one ordered list of texts. A test publishes content on the two
 * mirrors, builds an updater with make(), starts work on it and reads the timeline and the
 * recorded events. Callbacks and waits may come from the updater's workers, so the clock and the
 * timeline each guard their list with a mutex and hand out copies. Exact comparisons of the
 * timeline belong after finish(), because until then a worker may still add entries.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/updater.h"
#include "support/event_recorder.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/update_server.h"

namespace orvane::test {

// Waits end at once; how long each would have been is kept.
class RecordingClock final : public Clock {
public:
    // A fixed moment, so texts built from it can be compared exactly: a history record made now is
    // headed "2025-03-14 12:30:05".
    QDateTime now() const override { return QDateTime(QDate(2025, 3, 14), QTime(12, 30, 5)); }
    // The wait is noted even when a stop was already requested; false tells the caller that it was
    // interrupted.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(duration.count());
        return !stop.stop_requested();
    }
    bool sleep_until(const QDateTime&, std::stop_token stop) override { return !stop.stop_requested(); }
    std::vector<long long> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<long long> waits_;
};

// The callbacks of a check or an update as one timeline of short texts.
class Timeline {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    // Matches a whole entry, not a part of one: "btn:normal" is found, "btn:" is not. It searches
    // a copy, so the lock is not held during the search.
    bool has(const std::string& entry) const {
        const auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    bool wait_for(const std::string& entry) const {
        return wait_until([&] { return has(entry); });
    }

    CheckCallbacks check_callbacks() {
        return {
            .set_btn_state = [this](const std::string& s) { add("btn:" + s); },
            .on_result =
                [this](bool has_update, const std::optional<std::string>& remote) {
                    // Gives for example "result:true:v2.4.0", or "result:false:null" when no
                    // remote version is known.
                    add(std::string("result:") + (has_update ? "true" : "false") + ":" +
                        remote.value_or("null"));
                },
            .set_remote_label = [this](const std::string& text) { add("label:" + text); },
            .show_manual_dialog = [this](const std::string& v,
                                         const std::string& url) { add("manual:" + v + ":" + url); },
            .show_update_dialog = [this](const std::string& v) { add("dialog:" + v); },
            .show_update_dialog_latest = [this](const std::string& v) { add("latest:" + v); },
            .warn = [this](const std::string& message) { add("warn:" + message); },
        };
    }
    // The lambdas keep a pointer to this timeline, so it must outlive the updater's workers that
    // call them.
    UpdateCallbacks update_callbacks() {
        return {
            .set_btn_state = [this](const std::string& s) { add("btn:" + s); },
            .stop_server = [this] { add("stop_server"); },
            .progress = [this](int percent) { add("progress:" + std::to_string(percent)); },
            .progress_text = [this](const std::string& text) { add("text:" + text); },
            .error = [this](const std::string& message) { add("error:" + message); },
            .in_place_done =
                [this](const std::string& v, int copied, int skipped) {
                    // The numbers are copied, then skipped: "done:v2.4.0:1:1" is one file replaced
                    // and one left alone.
                    add("done:" + v + ":" + std::to_string(copied) + ":" + std::to_string(skipped));
                },
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// An update server of two mirrors on loopback (HTTPS primary, plain-HTTP fallback), a settings
// file, and an updater of version v2.3.1 pointed at them.
class UpdaterFixture : public testing::Test {
protected:
    TempDir dir;
    std::string root = dir.canonical_path();
    UpdateServer primary{HttpsTestServer::Scheme::https};
    UpdateServer fallback{HttpsTestServer::Scheme::http};
    ConfigManager config{root + "/server_config.json"};
    EventBus bus;
    EventRecorder events{bus};
    RecordingClock clock;
    Timeline timeline;
    // Declared last so that it is destroyed first: its workers end while the bus, config, clock
    // and timeline they use still exist.
    std::unique_ptr<Updater> updater;

    UpdaterOptions options() {
        UpdaterOptions made;
        made.clock = &clock;
        made.work_dir = root;
        made.base_url = primary.base_url();
        made.fallback_url = fallback.base_url();
        made.public_key = test_signing_key().public_key;
        made.ca_file = test_certificate().cert_path;
        return made;
    }
    Updater& make(const std::string& local = "v2.3.1") { return make(local, options()); }
    Updater& make(const std::string& local, UpdaterOptions with) {
        // The new updater is built before the old one is released. A test that makes several
        // should call finish() in between, or two of them share the bus and timeline for a moment.
        updater = std::make_unique<Updater>(bus, config, local, std::move(with));
        return *updater;
    }
    // Joins the updater's workers: after this the timeline is complete.
    void finish() { updater.reset(); }

    // Finds log events that contain the given part and returns them without their "log:" prefix,
    // in the order recorded.
    std::vector<std::string> logs_with(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& event : events.events()) {
            if (event.rfind("log:", 0) == 0 && event.find(part) != std::string::npos) {
                found.push_back(event.substr(4));
            }
        }
        return found;
    }
};

}  // namespace orvane::test
