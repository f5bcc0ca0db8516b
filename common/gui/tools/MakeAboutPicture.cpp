// Draws the tall picture of the About box (73 x 205) and writes it as PNG:
//   QT_QPA_PLATFORM=offscreen MakeAboutPicture common/gui/images/AboutPicture.png
// The picture is checked in; run this again only to change it.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Without exactly one output path the tool exits with 2, and a failed save exits with 1.
    if (argc != 2)
        return 2;
    QImage img(73, 205, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The vertical gradient spans the full 205-pixel height, running from dark at the top to pale
    // at the bottom.
    QLinearGradient sky(0, 0, 0, 205);
    sky.setColorAt(0.0, QColor(24, 44, 110));
    sky.setColorAt(0.55, QColor(70, 110, 190));
    sky.setColorAt(1.0, QColor(200, 214, 245));
    p.fillRect(img.rect(), sky);

    // A stack of receipts, slightly fanned.
    for (int i = 2; i >= 0; --i) {
        // Sheets are drawn back to front: i = 2 at +4 degrees, i = 1 at -2, and the top sheet i =
        // 0 at -8, which alone gets lines and the seal.
        p.save();
        // Rotation is about (36.5, 112), the centre of the 48 by 104 paper, which sits at the
        // horizontal middle of the 73-pixel width.
        p.translate(36.5, 112);
        p.rotate(-8.0 + i * 6.0);
        QRectF paper(-24, -52, 48, 104);
        p.setPen(QPen(QColor(150, 160, 190), 1));
        p.setBrush(i == 0 ? QColor(255, 255, 250) : QColor(235, 238, 248));
        p.drawRect(paper);
        if (i == 0) {
            p.setPen(QPen(QColor(170, 40, 40), 1.2));
            p.drawLine(QPointF(-18, -42), QPointF(18, -42));
            p.setPen(QPen(QColor(120, 130, 160), 1));
            // Rule lines run every 8 pixels from y = -32 to 24. Those at multiples of 16 (-32,
            // -16, 0 and 16) end short at x = 10.
            for (int y = -32; y <= 30; y += 8)
                p.drawLine(QPointF(-18, y), QPointF(y % 16 == 0 ? 10 : 18, y));
            // The red seal.
            p.setPen(QPen(QColor(200, 30, 30), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(8, 36), 11, 11);
            QPainterPath star;
            // Ten points alternate between radius 5.5 and radius 2.2, 36 degrees apart, starting
            // straight up, which traces a five-pointed star centred in the seal circle.
            for (int k = 0; k < 10; ++k) {
                const double r = (k % 2) ? 2.2 : 5.5;
                const double a = -M_PI / 2 + k * M_PI / 5;
                const QPointF pt(8 + r * std::cos(a), 36 + r * std::sin(a));
                // The first point starts the path and every later point extends it.
                k ? star.lineTo(pt) : star.moveTo(pt);
            }
            star.closeSubpath();
            p.fillPath(star, QColor(200, 30, 30));
        }
        p.restore();
    }

    // The product initial at the top.
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(0, 6, 73, 40), Qt::AlignCenter, QStringLiteral("Q"));
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.drawLine(14, 46, 59, 46);
    p.end();
    return img.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
