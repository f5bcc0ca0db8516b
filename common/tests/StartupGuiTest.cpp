/*
 * Runs the GUI start-up pieces under a real ToolApplication, offscreen unless a platform is
 * already set, with ModalAnswerer recording and answering each message box. The tests check title,
 * text, icon and answer of real boxes. They also check that an exception escaping an event handler
 * or a runGuarded handler is shown as a critical box while the program goes on, and that a failed
 * database open at start-up shows the provider's text.
 */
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
    // The first box is answered with No, so ask returns false. The notice after it is recorded as
    // well.
    ModalAnswerer answerer({QMessageBox::No});
    EXPECT_FALSE(msg::ask(msg::kQuestion, QStringLiteral("文件\r/a.xml\r已经存在，是否覆盖？")));
    msg::show(msg::kNotice, QStringLiteral("没有可供导出的数据！"), msg::Icon::Warning);
    ASSERT_EQ(answerer.seen.size(), 2);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统询问："));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("文件\r/a.xml\r已经存在，是否覆盖？"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Warning);
    // displayText turns both a lone \r and \r\n into \n.
    EXPECT_EQ(msg::displayText("a\rb\r\nc"), "a\nb\nc");
}

TEST(StartupGui, ExceptionInHandlerShowsErrorBoxAndKeepsRunning) {
    ModalAnswerer answerer;
    // The exception is thrown from inside the event loop, so it is the application's own handling
    // that must turn it into the box.
    QTimer::singleShot(0, [] { throw std::runtime_error("字段未找到"); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("字段未找到"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
}

// A handler run through the guard: what escapes it is shown in the box the
// application's last resort shows (same title, text and icon), nothing
// reaches Qt's signal emission (the next slot of the signal still runs) and
// the window goes on taking clicks.
TEST(StartupGui, GuardedHandlerShowsTheErrorBoxAndTheWindowGoesOn) {
    QString notifyTitle;
    {
        ModalAnswerer answerer;
        // This first block records the title of the application's last-resort box, so the guarded
        // boxes can be compared with it.
        QTimer::singleShot(0, [] { throw DbError(QStringLiteral("database is locked")); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(answerer.seen.size(), 1);
        notifyTitle = answerer.seen[0].title;
    }
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("导入"), &window);
    window.show();
    int clicks = 0, ran = 0, nextSlot = 0;
    // The first click throws DbError and the second throws an int, which is shown as the fixed
    // unknown-error text. Only the third click runs to the end.
    QObject::connect(button, &QPushButton::clicked, &window, [&] {
        quorin::gui::runGuarded(&window, [&] {
            ++clicks;
            if (clicks == 1)
                throw DbError(QStringLiteral("database is locked"));
            if (clicks == 2)
                throw 42;
            ++ran;
        });
    });
    // A second slot on the same signal counts every click. A count of 3 shows that no exception
    // left runGuarded into the signal emission.
    QObject::connect(button, &QPushButton::clicked, &window, [&] { ++nextSlot; });
    ModalAnswerer answerer;
    for (int i = 0; i < 3; ++i)
        button->click();
    ASSERT_EQ(answerer.seen.size(), 2);
    EXPECT_EQ(answerer.seen[0].title, notifyTitle);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("database is locked"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen[1].title, notifyTitle);
    EXPECT_EQ(answerer.seen[1].text, QStringLiteral("未知错误"));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(nextSlot, 3);
    EXPECT_TRUE(window.isVisible());
    // runGuarded returns true when the handler finishes without throwing.
    EXPECT_TRUE(quorin::gui::runGuarded(&window, [] {}));
}

TEST(StartupGui, FailedDatabaseOpenShowsProviderText) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ModalAnswerer answerer;
    TAppBase app;
    DbSettings settings;
    DataModule dm(settings);
    // The working folder is empty, so the database cannot open. Start-up returns false, stays
    // disconnected and shows one box with the connection-error heading followed by non-empty
    // provider text.
    EXPECT_FALSE(startup::openStartupDatabase(app, dm, settings));
    EXPECT_FALSE(app.DB.Connected);
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统提示："));
    EXPECT_TRUE(answerer.seen[0].text.startsWith(QStringLiteral("连接数据库遇到错误：\r")));
    EXPECT_GT(answerer.seen[0].text.size(), QStringLiteral("连接数据库遇到错误：\r").size());
    // The box text must not carry the password.
    EXPECT_FALSE(answerer.seen[0].text.contains("47QTR-mu#"));
    QDir::setCurrent(old);
}

int main(int argc, char** argv) {
    // Offscreen unless the caller chose a platform, so the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // ToolApplication is created before the tests run, so every test runs inside it and under its
    // error handling.
    ToolApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
