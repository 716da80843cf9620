#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/dialogs/dialogs.h"

namespace orvane::test {

// Answers the window's boxes from a script and keeps what they said.
struct DialogScript {
    struct Box {
        // "info", "warning", "error", "question", "warning_question", "integer", "text", "folder",
        // "save_file", "open_file"
        QString kind;
        QString title;
        QString text;
    };
    std::vector<Box> boxes;
    std::deque<bool> answers;                  // for questions; "no" when empty
    std::deque<QString> paths;                 // for choosers; an empty path, or none left, cancels
    std::deque<std::optional<int>> integers;   // for number questions; none cancels
    std::deque<std::optional<QString>> texts;  // for text questions; none cancels
    struct Bounds {
        int low = 0;
        int high = 0;
    };
    std::vector<Bounds> integer_bounds;
    std::deque<std::optional<ListChoice>> choices;  // for list choosers; none cancels
    std::vector<QStringList> list_items;            // what each list chooser offered
    std::vector<FileRequest> file_requests;
    // While set and true, a box stays open as a real one does: its own event loop runs, so the
    // window's timers and queued work go on meanwhile (5 s at most).
    std::function<bool()> keep_open;
    bool box_timed_out = false;

    std::vector<Box> of_kind(const QString& kind) const {
        std::vector<Box> found;
        for (const Box& box : boxes) {
            if (box.kind == kind) {
                found.push_back(box);
            }
        }
        return found;
    }
};

class ScriptedDialogs final : public Dialogs {
public:
    explicit ScriptedDialogs(std::shared_ptr<DialogScript> script) : script_(std::move(script)) {}
    void info(QWidget*, const QString& title, const QString& text) override { keep("info", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override {
        keep("warning", title, text);
    }
    void error(QWidget*, const QString& title, const QString& text) override { keep("error", title, text); }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        keep("question", title, text);
        return next_answer();
    }
    bool ask_yes_no_warning(QWidget*, const QString& title, const QString& text) override {
        keep("warning_question", title, text);
        return next_answer();
    }
    std::optional<int> ask_integer(QWidget*, const QString& title, const QString& prompt, int low,
                                   int high) override {
        keep("integer", title, prompt);
        script_->integer_bounds.push_back({low, high});
        if (script_->integers.empty()) {
            return std::nullopt;
        }
        std::optional<int> answer = script_->integers.front();
        script_->integers.pop_front();
        // As the real dialog does: a number outside the bounds cannot be entered.
        return answer && (*answer < low || *answer > high) ? std::nullopt : answer;
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& prompt, bool) override {
        keep("text", title, prompt);
        if (script_->texts.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = script_->texts.front();
        script_->texts.pop_front();
        return answer;
    }
    std::optional<ListChoice> choose_from_list(QWidget*, const QString& title, const QString& prompt,
                                               const QStringList& items, const QString&) override {
        keep("list", title, prompt);
        script_->list_items.push_back(items);
        if (script_->choices.empty()) {
            return std::nullopt;
        }
        std::optional<ListChoice> answer = script_->choices.front();
        script_->choices.pop_front();
        return answer && answer->index < items.size() ? answer : std::nullopt;
    }
    std::optional<QString> choose_folder(QWidget*, const QString& title) override {
        keep("folder", title, {});
        return next_path();
    }
    std::optional<QString> save_file(QWidget*, const FileRequest& request) override {
        keep("save_file", request.title, request.proposed_name);
        script_->file_requests.push_back(request);
        return next_path();
    }
    std::optional<QString> open_file(QWidget*, const FileRequest& request) override {
        keep("open_file", request.title, {});
        script_->file_requests.push_back(request);
        return next_path();
    }

private:
    bool next_answer() {
        if (script_->answers.empty()) {
            return false;
        }
        const bool yes = script_->answers.front();
        script_->answers.pop_front();
        return yes;
    }
    std::optional<QString> next_path() {
        if (script_->paths.empty()) {
            return std::nullopt;
        }
        const QString path = script_->paths.front();
        script_->paths.pop_front();
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }
    void keep(const QString& kind, const QString& title, const QString& text) {
        script_->boxes.push_back({kind, title, text});
        if (script_->keep_open) {
            const QDeadlineTimer deadline(5000);
            while (script_->keep_open() && !deadline.hasExpired()) {
                QEventLoop loop;
                QTimer::singleShot(10, &loop, &QEventLoop::quit);
                loop.exec();
            }
            script_->box_timed_out = deadline.hasExpired();
        }
    }
    std::shared_ptr<DialogScript> script_;
};

}  // namespace orvane::test
