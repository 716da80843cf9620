/*
 * Shows the progress of an update that another process installs, learning about it only through
 * two files in the program folder. Until the setup log has entries, the bar swings back and forth;
 * then the log's entry count gives a percentage, and the signal file marks the end. Timers on the
 * GUI thread drive this: tick() animates, _check_log() reads the log, _poll() waits for the signal
 * and hands over to _show_done_and_autoclose(). The flags installing_ and done_ keep the earlier
 * stages from overwriting the later ones.
 */
#include "app/update_progress_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/i18n.h"
#include "platform/executable_path.h"
#include "platform/ui_fonts.h"

namespace orvane {
namespace {

// The entry count that stands for 100 percent in _install_percent().
constexpr int COMPLETE_ENTRIES = 850;
// The log by itself never fills the bar; 100 is left for the signal file.
constexpr int LOG_ALONE_AT_MOST = 95;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QFont window_font(int points, bool bold = false) {
    QFont font(QString::fromLatin1(platform::CJK_FONT));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

}  // namespace

// Counts the lines that start with "[" and hold more than a bare time, and remembers the file
// named by the last "Extracting" line. Lines without that word still count as entries.
InstallLogSummary _parse_install_log(const QByteArray& log) {
    // Bytes that are no UTF-8 become nulls here and are dropped below.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInvalidToNull);
    QString text = decoder.decode(log);
    text.remove(QChar(u'\0'));

    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression bare_time(QStringLiteral(R"(^\[[\d:.\s]+\]$)"));
    static const QString extracting = QStringLiteral("Extracting");
    InstallLogSummary summary;
    for (const QString& raw : text.split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || bare_time.match(line).hasMatch() || !line.startsWith(u'[')) {
            continue;
        }
        ++summary.entries;
        const qsizetype word = line.indexOf(extracting);
        // Searching behind the word skips the colons of the time. From "[12:00:01] Extracting:
        // C:\app\data.bin" the path is "C:\app\data.bin" and the name kept is "data.bin".
        const qsizetype colon = word < 0 ? -1 : line.indexOf(u':', word + extracting.size());
        if (colon < 0) {
            continue;
        }
        QString path = line.mid(colon + 1);
        while (!path.isEmpty() && path.front().isSpace()) {
            path.remove(0, 1);
        }
        const qsizetype separator = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
        // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole path.
        summary.latest_file = path.mid(separator + 1).toStdString();
    }
    return summary;
}

// A log that is missing or cannot be opened gives zero entries, which _check_log() treats as not
// started yet. The whole file is read each time, so the count is a total and not an increment.
InstallLogSummary _parse_install_log_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return _parse_install_log(file.readAll());
}

// Integer division rounds down: 425 entries give 50, and from 808 on the cap of 95 holds. The
// 64-bit product keeps a large count from overflowing.
int _install_percent(int entries) {
    return std::min(LOG_ALONE_AT_MOST, int(qint64(entries) * 100 / COMPLETE_ENTRIES));
}

// Keeps the end of the name, where the extension is. A name of 46 characters becomes three dots
// and its last 42, so the result never exceeds 45.
QString _shown_file_name(const QString& name) {
    return name.size() <= 45 ? name : QStringLiteral("...") + name.right(42);
}

UpdateProgressWindow::UpdateProgressWindow(const QString& program_dir, QWidget* parent)
    : QWidget(parent), program_dir_(program_dir) {
    setWindowTitle(qt(_("正在安装更新")));
    setFixedSize(440, 200);
    // Above everything else where the platform allows it; where not, a plain window will do.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Relies on the fixed size set above. On a 1920 by 1080 screen at the origin the window lands
    // at 740, 440. Without a primary screen the position is left to the platform.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 18, 0, 0);
    auto* title = new QLabel(qt(_("正在安装更新")), this);
    title->setFont(window_font(13, true));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(8);

    status_ = new QLabel(qt(_("正在准备安装...")), this);
    status_->setFont(window_font(10));
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);
    layout->addSpacing(4);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(360);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);

    percent_ = new QLabel(QStringLiteral("0%"), this);
    percent_->setFont(window_font(9));
    percent_->setAlignment(Qt::AlignCenter);
    layout->addWidget(percent_);
    layout->addSpacing(2);

    file_ = new QLabel(QString(), this);
    file_->setFont(window_font(8));
    file_->setAlignment(Qt::AlignCenter);
    file_->setStyleSheet(QStringLiteral("color: #666666;"));
    layout->addWidget(file_);
    layout->addStretch(1);

    animation_ = new QTimer(this);
    animation_->setInterval(50);
    connect(animation_, &QTimer::timeout, this, [this] { tick(); });
    animation_->start();

    signal_test_ = new QTimer(this);
    // Single-shot, as is the log timer: each handler starts its timer again only if it still has
    // something to wait for.
    signal_test_->setSingleShot(true);
    connect(signal_test_, &QTimer::timeout, this, [this] { _poll(); });
    signal_test_->start(500);

    log_test_ = new QTimer(this);
    log_test_->setSingleShot(true);
    connect(log_test_, &QTimer::timeout, this, [this] { _check_log(); });
    log_test_->start(1000);

    // Not started here; only _show_done_and_autoclose() does that.
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    connect(close_timer_, &QTimer::timeout, this, [this] { close(); });
}

QString UpdateProgressWindow::setup_log_path() const {
    return QDir(program_dir_).filePath(QStringLiteral("_update_setup.log"));
}

QString UpdateProgressWindow::signal_path() const {
    return QDir(program_dir_).filePath(QStringLiteral("_update_done.signal"));
}

// The bar moves by 3 and turns at either end. With v at 99 and rising, the next value is 102,
// shown as 100, and the one after is 99 again. Once installing_ is set, the bar belongs to the
// log's percentage and the tick does nothing.
void UpdateProgressWindow::tick() {
    if (installing_) {
        return;
    }
    v += d;
    if (v >= 100) {
        d = -3;
    } else if (v <= 0) {
        d = 3;
    }
    bar_->setValue(std::clamp(v, 0, 100));
}

// After the signal is found the timer is not started again, so the final state is entered once.
void UpdateProgressWindow::_poll() {
    if (!QFileInfo::exists(signal_path())) {
        signal_test_->start(500);
        return;
    }
    QFile::remove(signal_path());  // a leftover would end the next update's window at once
    _show_done_and_autoclose();
}

void UpdateProgressWindow::_check_log() {
    // Once the signal has come (and gone: the signal test deletes it) the log has nothing to add.
    if (done_ || QFileInfo::exists(signal_path())) {
        // Returning without a restart ends the log checks. If the signal is there but not yet
        // handled, signal_test_ is still running and finishes the job.
        return;
    }
    const InstallLogSummary summary = _parse_install_log_file(setup_log_path());
    // With no entries yet the swinging bar and the preparing text stay as they are.
    if (summary.entries > 0) {
        installing_ = true;
        const int percent = _install_percent(summary.entries);
        bar_->setValue(percent);
        percent_->setText(QStringLiteral("%1%").arg(percent));
        status_->setText(qt(_("正在安装... {}% ({} 个文件)", percent, summary.entries)));
    }
    if (!summary.latest_file.empty()) {
        file_->setText(_shown_file_name(qt(summary.latest_file)));
    }
    log_test_->start(400);
}

// installing_ is set here too, because the signal can come before any log entry was seen, and
// tick() would then move the bar away from 100. The window stays for 30 seconds before it closes
// itself.
void UpdateProgressWindow::_show_done_and_autoclose() {
    installing_ = true;
    done_ = true;
    log_test_->stop();
    bar_->setValue(100);
    percent_->setText(QStringLiteral("100%"));
    status_->setText(qt(_("安装完成，正在启动新版本...")));
    file_->clear();
    close_timer_->start(30000);
}

int UpdateProgressWindow::bar_value() const {
    return bar_->value();
}
QString UpdateProgressWindow::status_text() const {
    return status_->text();
}
QString UpdateProgressWindow::percent_text() const {
    return percent_->text();
}
QString UpdateProgressWindow::file_text() const {
    return file_->text();
}
// The interval is compared as well, so this is true only for the 30-second countdown while it
// runs.
bool UpdateProgressWindow::closing_soon() const {
    return close_timer_->isActive() && close_timer_->interval() == 30000;
}

int run_update_progress_window(int& argc, char** argv) {
    QApplication application(argc, argv);
    // Started by the install script with no settings at hand: the system's language decides.
    set_language(detect_system_language());
    // The log and the signal are looked for beside this executable, so the process must run from
    // the folder that the install script writes them to.
    const QString program_dir = QFileInfo(QString::fromStdString(platform::executable_path())).absolutePath();
    UpdateProgressWindow window(program_dir);
    window.show();
    return application.exec();
}

}  // namespace orvane
