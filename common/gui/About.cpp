/*
 * Builds and shows the About dialog. The constructor lays out translucent labels at fixed
 * positions on a light-blue 313 by 220 client area and fills in the static texts from the
 * application context. Each show event calls FormShow, which reads the system description and
 * memory figures and moves the memory line below a description that may have wrapped taller.
 * showAboutBox reuses a live box held by a QPointer or builds a new one, then runs it modally.
 */
#include "About.h"

#include "GetSysInfo.h"
#include "ToolStartup.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

// The picture lives in a static library: make sure its resource is linked in.
static void initAboutResources() { Q_INIT_RESOURCE(About); }

namespace {

// These labels draw no background of their own, so the dialog's palette colour shows through
// behind every text.
QLabel* makeLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    return label;
}

} // namespace

QString quorin::gui::memoryLine(qint32 totalMb, qint32 availMb) {
    return QStringLiteral("总内存:") + QString::number(totalMb) + QStringLiteral("M  可用内存:") +
           QString::number(availMb) + QStringLiteral("M");
}

TfrmAbout::TfrmAbout(const TAppBase& app, QWidget* over) : QDialog(over) {
    // Registers the picture resource before the pixmap below is loaded from it.
    initAboutResources();
    setObjectName(QStringLiteral("frmAbout"));
    // Closing deletes the dialog, which in turn clears any QPointer that showAboutBox's caller
    // holds to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(startup::chineseFont(12));

    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(238, 238, 255));
    setPalette(pal);
    setAutoFillBackground(true);

    ImgClient = makeLabel(this, QStringLiteral("ImgClient"));
    ImgClient->setGeometry(8, 8, 73, 205);
    ImgClient->setScaledContents(true);
    ImgClient->setPixmap(QPixmap(QStringLiteral(":/about/picture.png")));

    const QFont titleFont = startup::chineseFont(15, true);
    lblProductName = makeLabel(this, QStringLiteral("lblProductName"));
    lblProductName->setGeometry(80, 8, 233, 15);
    lblProductName->setFont(titleFont);
    lblProductName->setAlignment(Qt::AlignCenter);
    lblProductName->setText(app.ProductName);

    lblProductSubName = makeLabel(this, QStringLiteral("lblProductSubName"));
    lblProductSubName->setGeometry(80, 24, 233, 15);
    lblProductSubName->setFont(titleFont);
    lblProductSubName->setAlignment(Qt::AlignCenter);
    lblProductSubName->setWordWrap(true);
    lblProductSubName->setText(app.ToolName);

    // The version and memory labels get only a position, and adjustSize sizes them to their text.
    LblVersion = makeLabel(this, QStringLiteral("LblVersion"));
    LblVersion->move(128, 48);
    LblVersion->setText(app.Version.Full);
    LblVersion->adjustSize();

    LblLocalSysInfo = makeLabel(this, QStringLiteral("LblLocalSysInfo"));
    LblLocalSysInfo->setWordWrap(true);
    LblLocalSysInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width of 90 stays fixed, and FormShow sets the height once the text is known.
    LblLocalSysInfo->setGeometry(128, 80, 90, 15);

    LblMemory = makeLabel(this, QStringLiteral("LblMemory"));
    LblMemory->move(128, 128);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(232, 185, 66, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    setWindowTitle(QStringLiteral("关于") + app.Caption);

    // Centred over the main window rather than on the screen.
    if (over) {
        const QRect r = over->frameGeometry();
        // This puts the dialog's centre on the window's centre. For a frame centred at (500, 400),
        // the box's top-left goes to (344, 290).
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

void TfrmAbout::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmAbout::FormShow() {
    const TGetSysInfo info; // released on every way out
    LblLocalSysInfo->setText(info.LocalSysInfo);
    // On a word-wrapped label, heightForWidth gives the height the wrapped text needs at the fixed
    // 90-pixel width, so every line of the description stays visible.
    LblLocalSysInfo->setFixedHeight(LblLocalSysInfo->heightForWidth(LblLocalSysInfo->width()));
    LblMemory->setText(quorin::gui::memoryLine(info.TotalMemory, info.AvailMemory));
    LblMemory->adjustSize();
    // A long distribution name wraps onto more lines than the three the box
    // was laid out for: the memory line then moves down below it.
    LblMemory->move(128, std::max(128, LblLocalSysInfo->geometry().bottom() + 4));
}

void quorin::gui::showAboutBox(QPointer<TfrmAbout>& box, const TAppBase& app, QWidget* over) {
    // A box that is still open is reused. A closed one was deleted on close, which left the
    // QPointer null, so a new one is built.
    if (!box)
        box = new TfrmAbout(app, over);
    box->exec();
}
