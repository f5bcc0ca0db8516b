/*
 * Start-up plumbing shared by both tools. ToolApplication routes message boxes into Qt at
 * construction and turns exceptions that escape event delivery into error boxes. The startup
 * functions install Chinese translations and fonts, show the wrong-command-line warning and open
 * the database. The settings are copied into the application context only after a successful
 * connection.
 */
#include "ToolStartup.h"

#include "MessageBox.h"
#include "QtMessageBox.h"
#include "RunGuarded.h"

#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Installing the Qt factory here means boxes shown once the application exists are real
// QMessageBoxes rather than stderr lines.
ToolApplication::ToolApplication(int& argc, char** argv) : QApplication(argc, argv) { msg::useQtBoxes(); }

void quorin::gui::showException(const std::exception& e) { showEscapedError(QString::fromUtf8(e.what())); }

bool ToolApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        quorin::gui::showException(e);
    } catch (...) {
        quorin::gui::showException(std::runtime_error("未知错误"));
    }
    // After an exception has been shown, the event is reported as not handled.
    return false;
}

namespace startup {

void loadChineseUi(QApplication& app) {
    auto* translator = new QTranslator(&app);
    // A missing translation file leaves Qt's own texts untranslated, but the locale and font below
    // are set regardless.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    app.setFont(chineseFont(13));
}

QFont chineseFont(int pixelSize, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void showWrongCommandLine() {
    msg::show(msg::kNotice, QStringLiteral("本软件只能由\"Quorin税票代开系统\"主程序运行！"), msg::Icon::Warning);
}

bool openStartupDatabase(TAppBase& app, DataModule& dm, const DbSettings& settings) {
    QString error;
    // Connected is written on failure as well, so the context never keeps a stale true after a
    // failed attempt.
    app.DB.Connected = dm.OpenDatabase(error, settings.fileName, settings.user, settings.password);
    if (!app.DB.Connected) {
        msg::show(msg::kNotice, QStringLiteral("连接数据库遇到错误：\r") + error, msg::Icon::Error);
        return false;
    }
    app.DB.FileName = settings.fileName;
    app.DB.UserID = settings.user;
    app.DB.Password = settings.password;
    return true;
}

} // namespace startup
