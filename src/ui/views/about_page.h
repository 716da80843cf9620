#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "ui/views/page.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace orvane {

class BusyActions;

// Who publishes this build; an empty part is left out of the page.
struct MakerIdentity {
    std::string name{};
    std::string homepage{};  // an address to open in the browser
    std::string feedback{};  // an https: or mailto: address
};
// The identity this build was made with (ORVANE_MAKER_NAME, ORVANE_HOMEPAGE_URL, ORVANE_FEEDBACK_URL).
MakerIdentity built_in_maker();

struct AboutPageContext {
    BusyActions& busy;
    std::string running_version;
    std::string channel;      // the channel the update check uses: "stable" or "test"
    QString channel_tip{};    // the hint under the channel switch
    QString remote_text{};    // what the remote-version label shows at first
    bool auto_check = false;  // the stored `auto_check_update`
    MakerIdentity maker{};
    std::function<void(const std::string& channel)> switch_channel;  // a segment was chosen
    std::function<void()> check;                                     // "🔍 检查更新"
    std::function<void(bool on)> set_auto_check;                     // the switch was toggled
    std::function<void(const QString& address)> open_url;
};

// "关于": the program's name and running version, the update channel, the update check and the
// automatic check at start, and who publishes the build.
class AboutPage : public Page {
    Q_OBJECT
public:
    AboutPage(AboutPageContext context, QWidget* parent);

    QLabel* remote_ver_label() const { return remote_; }
    QLabel* channel_tip_label() const { return tip_; }
    QLabel* version_label() const { return version_; }
    QPushButton* check_button() const { return check_; }
    QCheckBox* auto_check_switch() const { return auto_check_; }
    QAbstractButton* channel_button(const std::string& channel) const;
    // Shows `channel` chosen without acting on it (a declined switch goes back).
    void show_channel(const std::string& channel);

private:
    void _add_update_controls(QWidget* body, QLayout* column);
    void _add_maker(QWidget* body, QLayout* column);

    AboutPageContext c_;
    QLabel* version_ = nullptr;
    QLabel* remote_ = nullptr;
    QLabel* tip_ = nullptr;
    QPushButton* check_ = nullptr;
    QCheckBox* auto_check_ = nullptr;
    std::map<std::string, QPushButton*> channels_;
};

}  // namespace orvane
