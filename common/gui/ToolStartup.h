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

// The text of the error box for an escaped exception.
void ShowException(const std::exception& e);

namespace startup {

// Loads Qt's own Simplified Chinese translation and picks "SimSun" with an
// installed CJK font as fallback.
void LoadChineseUi(QApplication& app);

// "宋体"/SimSun at the given pixel height, falling back to an installed CJK font.
QFont ChineseFont(int pixelSize, bool bold = false);

// The refusal box shown for a wrong command line.
void ShowWrongCommandLine();

// Opens the database of `settings` through `dm` as the start sequence does
// ("invoices_B.mdb" in the current directory for SQLite); on failure shows
// "连接数据库遇到错误：" with the provider text and returns false.
bool OpenStartupDatabase(TAppBase& app, DataModule& dm, const DbSettings& settings);

} // namespace startup
