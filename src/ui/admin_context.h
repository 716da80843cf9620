#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "core/game_api.h"

namespace orvane {

class BusyActions;
class Dialogs;

// What the remote console keeps across page rebuilds: the commands typed and what came back.
struct ConsoleTranscript {
    static constexpr int MOST_COMMANDS = 100;
    static constexpr int MOST_LINES = 2000;
    QStringList commands;  // oldest first, no repeats in a row
    QStringList lines;     // the output shown, oldest first

    void add_command(const QString& command);
    void add_lines(const QStringList& more);
};

// What the cards that administer the watched server through its API need of the window. Its
// actions run on the window thread; network work goes through `busy`.
struct AdminContext {
    Dialogs& dialogs;
    BusyActions& busy;
    // The watched server's API, looked up at each use (the user may switch servers meanwhile).
    std::function<GameApiEndpoint()> target;
    // How the watched server is named to the user: "本机服务器 (127.0.0.1:7777)".
    std::function<QString()> target_label;
    std::function<void(const std::string& line)> log;
    ConsoleTranscript& transcript;
};

}  // namespace orvane
