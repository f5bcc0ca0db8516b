#include "RunGuarded.h"

#include "ToolStartup.h"

#include <stdexcept>

namespace quorin::gui {

bool runGuarded(QWidget* owner, const std::function<void()>& fn) {
    (void)owner; // the box belongs to the application, not to one window
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("未知错误"));
    }
    return false;
}

} // namespace quorin::gui
