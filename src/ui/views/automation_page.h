#pragma once

#include <functional>

#include "ui/views/page.h"
#include "ui/views/webhooks_card.h"

namespace orvane {

class SettingsModel;

// "自动化任务": the on/off switches and the weekly schedule ("💾 保存" stores them), and the webhooks
// told of what happens (stored as they are edited).
class AutomationPage : public Page {
    Q_OBJECT
public:
    AutomationPage(SettingsModel& model, std::function<void()> open_advanced, WebhooksCardContext webhooks,
                   QWidget* parent);

    WebhooksCard* webhooks_card() const { return webhooks_; }

private:
    WebhooksCard* webhooks_ = nullptr;
};

}  // namespace orvane
