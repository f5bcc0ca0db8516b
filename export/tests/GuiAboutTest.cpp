// The About box and the system figures it shows.
#include "About.h"
#include "GetSysInfo.h"
#include "GuiSupport.h"
#include "MainWindow.h"
#include "ModalAnswerer.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quorin::exporting;
using guitest::child;
using testsupport::ModalAnswerer;

namespace {

// Each case feeds text in the kernel's meminfo format and reads the named field in bytes, then
// converts it to whole megabytes. The kB figure is multiplied by 1024 and the division by
// 1,048,576 drops any remainder, so 16,315,340 kB gives 15,932 MB.
TEST(SysInfo, MemoryIsReadInWholeMegabytesRoundedDown) {
    struct Case {
        const char* text;
        const char* field;
        qint32 megabytes;
    };
    // A field that is absent or not a number gives 0. A longer name that only starts with the
    // wanted one (MemTotalX) is passed over for the exact match. 8,589,934,592 kB is 2^43 bytes,
    // which needs more than 32 bits, and comes to 8,388,608 MB.
    const QList<Case> cases{
        // 536,346,624 bytes (511.5 MB) and 213,385,216 bytes (203.5 MB).
        {"MemTotal:         523776 kB\nMemFree:  1 kB\nMemAvailable:     208384 kB\n", "MemTotal", 511},
        {"MemTotal:         523776 kB\nMemFree:  1 kB\nMemAvailable:     208384 kB\n", "MemAvailable", 203},
        {"MemTotal:       16315340 kB\n", "MemTotal", 15932},
        {"MemTotal:       16315340 kB\n", "MemAvailable", 0}, // missing field
        {"MemTotalX: 5 kB\nMemTotal: 1024 kB\n", "MemTotal", 1},
        {"MemTotal: garbage kB\n", "MemTotal", 0},
        // More than 4 GB does not wrap.
        {"MemTotal:     8589934592 kB\n", "MemTotal", 8388608},
    };
    for (const Case& c : cases) {
        // The trace carries the text and the field, so a failure names which of the seven cases
        // broke.
        SCOPED_TRACE(std::string(c.text) + c.field);
        EXPECT_EQ(sysinfo::megabytes(sysinfo::memInfoBytes(QString::fromLatin1(c.text), QLatin1String(c.field))),
                  c.megabytes);
    }
}

TEST(SysInfo, KernelVersionAndDistributionName) {
    const QList<std::pair<const char*, const char*>> kernels{
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8", "6.8.0"},
        {"4.19.0-rc7", "4.19.0"},
        {"", "0.0.0"},
        {"3.010.02", "3.10.2"},
    };
    for (const auto& [release, version] : kernels)
        EXPECT_EQ(sysinfo::kernelVersion(QLatin1String(release)), QLatin1String(version)) << release;

    // PRETTY_NAME is taken over NAME wherever it stands, and NAME is the fallback. Double or
    // single quotes are stripped, and escaped quotes become plain ones. Text with neither key
    // gives an empty name.
    const QList<std::pair<const char*, const char*>> names{
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Alpine\nPRETTY_NAME='Alpine Linux v3.19'\n", "Alpine Linux v3.19"},
        {"NAME=\"Fedora Linux\"\nID=fedora\n", "Fedora Linux"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", "A \"quoted\" name"},
        {"ID=unknown\n", ""},
    };
    for (const auto& [text, name] : names)
        EXPECT_EQ(sysinfo::distributionName(QString::fromLatin1(text)), QLatin1String(name)) << text;

    // The third line may be empty; its CR LF stays.
    EXPECT_EQ(
        sysinfo::localSysInfoText({QString(), QStringLiteral("Linux"), QStringLiteral("6.1.0-18-amd64"), QString()}),
        QStringLiteral("Linux\r\n6.1.0\r\n"));
}

// This reads the machine the run is on, so only shapes are checked: total memory above zero,
// available no more than total, and exactly three CR LF lines starting with the system name and a
// three-part kernel version.
TEST(SysInfo, RealSystemGivesPlausibleFigures) {
    const TGetSysInfo info;
    EXPECT_GT(info.TotalMemory, 0);
    EXPECT_LE(info.AvailMemory, info.TotalMemory);
    const QStringList lines = info.LocalSysInfo.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Linux"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(lines[1]).hasMatch())
        << lines[1].toStdString();
}

// Figures that change on every reading, as a busy machine's would.
class ChangingSystem {
public:
    // Installs a reader that TGetSysInfo uses in place of the real system. Each call bumps the
    // count before building its text. So the first reading has 208,384 − 1,024 = 207,360 kB
    // available (202 MB) and the second 206,336 kB (201 MB), which tells two readings apart.
    ChangingSystem() {
        TGetSysInfo::setReader([this] {
            ++readings;
            SysInfoSources s;
            s.memInfo = QStringLiteral("MemTotal: 523776 kB\nMemAvailable: %1 kB\n").arg(208384 - 1024 * readings);
            s.sysName = QStringLiteral("Linux");
            s.release = QStringLiteral("6.1.0-18-amd64");
            s.osRelease = QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
            return s;
        });
    }
    // Setting an empty function gives later tests the real system again.
    ~ChangingSystem() { TGetSysInfo::setReader({}); }
    int readings = 0;
};

struct SeenAbout {
    QString title, product, subTitle, version, sysInfo, memory;
    QSize size;
    // The window colour of the box's palette, compared with a fixed pale colour.
    QColor background;
    QRect picture;
    bool pictureLoaded = false;
    // Compared with the main window's frame centre, to check that the box opens centred over it.
    QPoint centre;
};

// For the About box, the handler copies its captions, size, colour and picture before pressing its
// OK button. Any other modal widget is closed so the click that opened it can return.
void CaptureAbout(ModalAnswerer& answerer, QList<SeenAbout>& seen) {
    answerer.onOtherModal = [&seen](QWidget* w) {
        auto* box = qobject_cast<TfrmAbout*>(w);
        if (!box) {
            w->close();
            return;
        }
        SeenAbout s;
        s.title = box->windowTitle();
        s.product = child<QLabel>(box, "lblProductName")->text();
        s.subTitle = child<QLabel>(box, "lblProductSubName")->text();
        s.version = child<QLabel>(box, "LblVersion")->text();
        s.sysInfo = child<QLabel>(box, "LblLocalSysInfo")->text();
        s.memory = child<QLabel>(box, "LblMemory")->text();
        s.size = box->size();
        s.background = box->palette().color(QPalette::Window);
        auto* picture = child<QLabel>(box, "ImgClient");
        s.picture = picture->geometry();
        s.pictureLoaded = !picture->pixmap().isNull();
        s.centre = box->geometry().center();
        guitest::Shot(box, "about");
        seen.append(s);
        child<QPushButton>(box, "OKButton")->click();
    };
}

// One pass per run mode. Modes 0 and 1 each have their subtitle, while mode 7 expects an empty
// one, so its title ends right after the dash.
TEST(AboutBox, ShowsTheContextAndFreshFiguresOnEveryOpening) {
    struct Case {
        quint8 mode;
        QString subTitle;
    };
    for (const Case& c : {Case{0, QStringLiteral("税票数据导出工具")}, Case{1, QStringLiteral("取消导出税票数据工具")},
                          Case{7, QString()}}) {
        SCOPED_TRACE(c.mode);
        // The mode is set before the database and window are made, since the title checked below
        // differs only by it.
        guitest::SetContext(c.mode);
        guitest::FixtureDb db;
        // GTEST_SKIP returns from the whole test, so on an unavailable engine no mode runs.
        if (!db.skipReason().isEmpty())
            GTEST_SKIP() << db.skipReason().toStdString();
        auto dm = db.open();
        TfrmMain w(*dm);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // Installed only after the window is shown, so the first reading it counts is the first
        // About box's: 202 MB, then 201 MB for the second.
        ChangingSystem system;
        QList<SeenAbout> seen;
        ModalAnswerer answerer;
        CaptureAbout(answerer, seen);
        auto* about = child<QPushButton>(&w, "btnAbout");
        // Two clicks, two modal boxes: the handler closes each before the next click is made.
        about->click();
        about->click();
        ASSERT_EQ(seen.size(), 2);
        for (const SeenAbout& s : seen) {
            EXPECT_EQ(s.title, QStringLiteral("关于Quorin税票代开系统－") + c.subTitle);
            EXPECT_EQ(s.product, QStringLiteral("Quorin税票代开系统"));
            EXPECT_EQ(s.subTitle, c.subTitle);
            EXPECT_EQ(s.version, QStringLiteral("1.0.0.16"));
            EXPECT_EQ(s.sysInfo, QStringLiteral("Linux\r\n6.1.0\r\nDebian GNU/Linux 12 (bookworm)"));
            // Fixed figures for every opening: 313 by 220, the picture at 8,8 sized 73 by 205 with
            // a pixmap loaded.
            EXPECT_EQ(s.size, QSize(313, 220));
            EXPECT_EQ(s.background, QColor(238, 238, 255));
            EXPECT_EQ(s.picture, QRect(8, 8, 73, 205));
            EXPECT_TRUE(s.pictureLoaded);
            EXPECT_LE((s.centre - w.frameGeometry().center()).manhattanLength(), 6); // rounding of odd sizes
        }
        // Each opening built a new box that read the system again.
        EXPECT_EQ(seen[0].memory, QStringLiteral("总内存:511M  可用内存:202M"));
        EXPECT_EQ(seen[1].memory, QStringLiteral("总内存:511M  可用内存:201M"));
        EXPECT_EQ(w.findChildren<TfrmAbout*>().size(), 0); // released when closed
    }
}

// The box is built directly on App, outside any main window. The changing reader keeps its figures
// off the machine's.
TEST(AboutBox, LabelsSitAtTheirPlaces) {
    guitest::SetContext(0);
    ChangingSystem system;
    // A QPointer turns null when the box is deleted, which the last check relies on.
    QPointer<TfrmAbout> box = new TfrmAbout(App);
    box->show();
    struct Place {
        const char* name;
        QRect rect; // empty size: only the place is checked
    };
    for (const Place& p :
         {Place{"lblProductName", QRect(80, 8, 233, 15)}, Place{"lblProductSubName", QRect(80, 24, 233, 15)},
          Place{"LblVersion", QRect(128, 48, 0, 0)}, Place{"LblLocalSysInfo", QRect(128, 80, 90, 0)},
          Place{"OKButton", QRect(232, 185, 66, 25)}}) {
        SCOPED_TRACE(p.name);
        QWidget* c = child<QWidget>(box.data(), p.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->pos(), p.rect.topLeft());
        // A zero width or height leaves that dimension unchecked. LblVersion checks only its
        // place, and LblLocalSysInfo its place and width of 90.
        if (p.rect.width()) {
            EXPECT_EQ(c->width(), p.rect.width());
        }
        if (p.rect.height()) {
            EXPECT_EQ(c->height(), p.rect.height());
        }
    }
    // The memory line stays clear of the system description above it.
    const QRect sys = child<QWidget>(box.data(), "LblLocalSysInfo")->geometry();
    const QRect mem = child<QWidget>(box.data(), "LblMemory")->geometry();
    // The memory label starts at y 128 or lower and below the system label's bottom edge, however
    // tall three lines made that label.
    EXPECT_GE(mem.top(), 128);
    EXPECT_GT(mem.top(), sys.bottom());
    EXPECT_TRUE(child<QPushButton>(box.data(), "OKButton")->isDefault());
    guitest::Shot(box.data(), "about_export");
    box->close();
    // Closing deletes the box through a deferred delete; delivering those posted events now lets
    // the QPointer see it gone without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

} // namespace
