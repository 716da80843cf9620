#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace orvane {

// Every day file of the operation log, oldest first, then this run's lines; "暂无日志" when
// there is nothing. Reads files: run it beside the window.
QString collect_all_logs(const std::string& log_folder, const std::vector<std::string>& recent);

// Collects the viewer's text beside the window and hands it to `show` on the window thread.
using LogCollector = std::function<void(std::function<void(const QString& text)> show)>;

// The "所有日志" window; several may be open. Deletes itself when closed.
QDialog* show_log_viewer(QWidget* parent, LogCollector collect);

}  // namespace orvane
