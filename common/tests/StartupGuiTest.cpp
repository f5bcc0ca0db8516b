#include "ModalAnswerer.h"
#include "QtMessageBox.h"
#include "RunGuarded.h"
#include "ToolStartup.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ModalAnswerer;

TEST(StartupGui, RealBoxesCarryExactTextAndAnswers) {
    ModalAnswerer answerer({QMessageBox::No});
    EXPECT_FALSE(msg::ask(msg::kQuestion, QStringLiteral("文件\r/a.xml\r已经存在，是否覆盖？")));
    msg::show(msg::kNotice, QStringLiteral("没有可供导出的数据！"), msg::Icon::Warning);
    ASSERT_EQ(answerer.seen.size(), 2);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统询问："));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("文件\r/a.xml\r已经存在，是否覆盖？"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(msg::displayText("a\rb\r\nc"), "a\nb\nc");
}

TEST(StartupGui, ExceptionInHandlerShowsErrorBoxAndKeepsRunning) {
    ModalAnswerer answerer;
    QTimer::singleShot(0, [] { throw std::runtime_error("字段未找到"); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("字段未找到"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
}

// The slot guard shows what the application's last resort showed: its title,
// the error icon, the exception's text ("未知错误" for anything else thrown).
TEST(StartupGui, SlotGuardShowsTheApplicationsErrorBox) {
    const struct {
        const char* what;
        std::function<void()> body;
        bool ok;
        QString text; // of the box; none when empty
    } cases[] = {
        {"returns", [] {}, true, QString()},
        {"std::exception", [] { throw std::runtime_error("字段未找到"); }, false, QStringLiteral("字段未找到")},
        {"anything else", [] { throw 42; }, false, QStringLiteral("未知错误")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModalAnswerer answerer;
        QWidget owner;
        EXPECT_EQ(quorin::gui::runGuarded(&owner, c.body), c.ok);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(answerer.seen.isEmpty());
            continue;
        }
        ASSERT_EQ(answerer.seen.size(), 1);
        EXPECT_EQ(answerer.seen[0].title, QApplication::applicationDisplayName());
        EXPECT_EQ(answerer.seen[0].text, c.text);
        EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    }
}

TEST(StartupGui, FailedDatabaseOpenShowsProviderText) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ModalAnswerer answerer;
    TAppBase app;
    DbSettings settings;
    DataModule dm(settings);
    EXPECT_FALSE(startup::OpenStartupDatabase(app, dm, settings));
    EXPECT_FALSE(app.DB.Connected);
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统提示："));
    EXPECT_TRUE(answerer.seen[0].text.startsWith(QStringLiteral("连接数据库遇到错误：\r")));
    EXPECT_GT(answerer.seen[0].text.size(), QStringLiteral("连接数据库遇到错误：\r").size());
    EXPECT_FALSE(answerer.seen[0].text.contains("47QTR-mu#"));
    QDir::setCurrent(old);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ToolApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
