#pragma once

#include "ui/views/page.h"

namespace orvane {

// "帮助": ten cards of short explanations. Where this system differs (a server without a console
// window), the cards say what is true here.
class HelpPage : public Page {
    Q_OBJECT
public:
    // `server_console_window`: the dedicated server has a console window on this system.
    HelpPage(bool server_console_window, QWidget* parent);
};

}  // namespace orvane
