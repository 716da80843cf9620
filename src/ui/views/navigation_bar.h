#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <map>
#include <string>

class QAbstractButton;
class QPushButton;

namespace orvane {

struct Layout;

// The navigation in one of the four layouts: a side bar (full or icons only, left or right) or a
// bar along the top, with a button per page and the delete button at its end.
class NavigationBar : public QFrame {
    Q_OBJECT
public:
    NavigationBar(const Layout& layout, std::function<void(const std::string&)> on_choose,
                  std::function<void()> on_delete, QWidget* parent);

    // Marks the button of the page on show.
    void mark(const std::string& key);
    QAbstractButton* button(const std::string& key) const;
    const std::map<std::string, QPointer<QAbstractButton>>& buttons() const { return buttons_; }
    QPushButton* delete_button() const { return delete_; }
    bool on_top() const { return top_; }

private:
    void _build_side(const Layout& layout);
    void _build_top();
    QPushButton* _page_button(const char* key);
    QPushButton* _make_delete_button(bool compact);

    std::function<void(const std::string&)> on_choose_;
    std::function<void()> on_delete_;
    bool compact_ = false;
    bool top_ = false;
    std::map<std::string, QPointer<QAbstractButton>> buttons_;
    QPushButton* delete_ = nullptr;
};

}  // namespace orvane
