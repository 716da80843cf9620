#pragma once

#include <QPlainTextEdit>
#include <string>
#include <vector>

namespace orvane {

// The live log: the newest lines, following the end unless the user scrolled up.
class LogPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int LINE_LIMIT = 600;

    explicit LogPanel(const std::vector<std::string>& initial, QWidget* parent = nullptr);
    // One insertion for the whole batch; the oldest lines beyond the limit go.
    void append_lines(const std::vector<std::string>& lines);
};

}  // namespace orvane
