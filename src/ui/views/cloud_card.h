#pragma once

#include <QFrame>
#include <QString>
#include <functional>
#include <string>

#include "config/config_manager.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace orvane {

class BusyActions;

// What the cloud card's controls do; an empty action leaves its button disabled.
struct CloudCardActions {
    std::function<void(const QString& provider_name)> choose_provider;
    std::function<void()> authorize, upload, download, refresh, cancel;
};

// "☁️ 云端备份" on the backup page: the drive, its authorisation and the saves kept there.
class CloudCard : public QFrame {
    Q_OBJECT
public:
    CloudCard(const Json& settings, BusyActions& busy, CloudCardActions actions, QWidget* parent);

    enum class Tone { neutral, success, failure };
    void show_status(const QString& text, Tone tone);
    void show_listing(const QString& text);
    // A transfer's progress; a negative `percent` hides the bar and the cancel button.
    void show_progress(int percent, const QString& text = {});
    // A wait of unknown length (an authorisation in the browser): a moving bar and the cancel button.
    void show_waiting(const QString& text);
    // What the button of a busy key ("cloud_upload", ...) says while its action runs; an empty
    // text gives it back the label it was built with.
    void show_working(const std::string& key, const QString& text);

    QComboBox* provider() const { return provider_; }
    QPushButton* authorize_button() const { return authorize_; }
    QPushButton* upload_button() const { return upload_; }
    QPushButton* download_button() const { return download_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* cancel_button() const { return cancel_; }
    QLabel* status() const { return status_; }
    QPlainTextEdit* listing() const { return listing_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* progress_text() const { return progress_text_; }

private:
    CloudCardActions actions_;
    QComboBox* provider_ = nullptr;
    QPushButton* authorize_ = nullptr;
    QPushButton* upload_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* listing_ = nullptr;
};

}  // namespace orvane
