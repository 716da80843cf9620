#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

namespace orvane {

// What the installer's log tells so far.
struct InstallLogSummary {
    int entries = 0;
    std::string latest_file{};  // the last extracted file's name, empty when none yet
    bool operator==(const InstallLogSummary&) const = default;
};

// Counts the installer log's entries (lines that begin with "[", bare time stamps aside) and
// finds the last file it extracted. Undecodable bytes are dropped.
InstallLogSummary _parse_install_log(const QByteArray& log);
// The same for the log file; a missing or unreadable file tells nothing yet.
InstallLogSummary _parse_install_log_file(const QString& path);
// 850 entries make a complete installation; the log alone never claims more than 95 %.
int _install_percent(int entries);
// A file name as the window shows it: whole up to 45 characters, else "..." and its last 42.
QString _shown_file_name(const QString& name);

// The small window a silent installer update shows while the main program is gone. It meets the
// install script only through two files of the program folder: the installer's log, which it
// reads for progress, and the signal file that marks the end.
class UpdateProgressWindow : public QWidget {
public:
    explicit UpdateProgressWindow(const QString& program_dir, QWidget* parent = nullptr);

    void tick();
    void _poll();
    void _check_log();
    void _show_done_and_autoclose();

    // For tests: what the window shows.
    int bar_value() const;
    QString status_text() const;
    QString percent_text() const;
    QString file_text() const;
    bool installing() const { return installing_; }
    bool closing_soon() const;

private:
    QString setup_log_path() const;
    QString signal_path() const;

    QString program_dir_;
    int v = 0;  // the animated bar value
    int d = 3;  // the animation step
    bool installing_ = false;
    bool done_ = false;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* file_ = nullptr;
    QTimer* animation_ = nullptr;
    QTimer* signal_test_ = nullptr;
    QTimer* log_test_ = nullptr;
    QTimer* close_timer_ = nullptr;
};

// The program's "--update-progress" mode: the window above for the program's own folder, in the
// system's language. Returns when the window closes.
int run_update_progress_window(int& argc, char** argv);

}  // namespace orvane
