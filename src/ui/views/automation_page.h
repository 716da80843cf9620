#pragma once

#include <functional>

#include "ui/views/page.h"

namespace orvane {

class SettingsModel;

// "自动化任务": the on/off switches and the weekly schedule; "💾 保存" stores them.
class AutomationPage : public Page {
    Q_OBJECT
public:
    AutomationPage(SettingsModel& model, std::function<void()> open_advanced, QWidget* parent);
};

}  // namespace orvane
