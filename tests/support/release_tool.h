#pragma once

#include <QProcess>
#include <QStringList>
#include <string>

// Needs Qt6::Core, ORVANE_RELEASE_TOOL (the path of tools/release), python3 and minisign.
namespace orvane::test {

struct ToolRun {
    int exit_code = -1;
    std::string output{};  // standard output and error together
};

// Runs tools/release with these arguments, with no terminal to ask a password on.
inline ToolRun run_release_tool(const QStringList& args) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(ORVANE_RELEASE_TOOL), args);
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return {-1, "tools/release did not end within 60 s"};
    }
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAll().toStdString()};
}

}  // namespace orvane::test
