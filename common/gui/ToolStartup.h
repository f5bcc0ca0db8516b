#pragma once
// What both tools do before their main window runs: the application object
// that keeps the window alive when a handler throws, Chinese translations and
// fonts, the command-line check, and opening the database.
#include "AppContext.h"
#include "DataModule.h"

#include <QApplication>
#include <functional>
#include <memory>

// Shows any exception that escapes an event handler in an error box titled
// with the application's title, and keeps running: the last resort behind
// the handlers' own guard (gui::runGuarded, RunGuarded.h).
class ToolApplication : public QApplication {
public:
    ToolApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

namespace quorin::gui {

// The error box for an exception that escaped an event handler: its text
// (showEscapedError, RunGuarded.h).
void showException(const std::exception& e);

} // namespace quorin::gui

namespace startup {

// Loads Qt's own Simplified Chinese translation and picks "SimSun" with an
// installed CJK font as fallback.
void loadChineseUi(QApplication& app);

// "宋体"/SimSun at the given pixel height, falling back to an installed CJK font.
QFont chineseFont(int pixelSize, bool bold = false);

// The refusal box shown for a wrong command line.
void showWrongCommandLine();

// Opens the database of `settings` through `dm` as the start sequence does
// ("invoices_B.mdb" in the current directory for SQLite); on failure shows
// "连接数据库遇到错误：" with the provider text and returns false.
bool openStartupDatabase(TAppBase& app, DataModule& dm, const DbSettings& settings);

} // namespace startup
