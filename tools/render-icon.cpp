// Draws a picture of the resources at one size, for the icon theme and for the program itself.
//   render-icon SOURCE.svg SIZE OUT.png          centred on a transparent square (icon theme)
//   render-icon --as-drawn SOURCE.svg SIZE OUT.argb
//                                                fitted into the square, on an image of just
//                                                its own size: what Qt draws of the SVG as an
//                                                icon of that size, made once at build time so
//                                                that the program does not draw SVG at start.
//                                                Written as the program reads it (no decoder,
//                                                no image plugins): width and height, then the
//                                                premultiplied ARGB pixels, all little-endian
//                                                32-bit words
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstring>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool asDrawn = argc == 5 && !std::strcmp(argv[1], "--as-drawn");
    if (argc != 4 && !asDrawn)
        return 2;
    char** arg = argv + (asDrawn ? 2 : 1);
    QSvgRenderer svg(QString::fromLocal8Bit(arg[0]));
    const int size = QString::fromLatin1(arg[1]).toInt();
    if (!svg.isValid() || size <= 0)
        return 1;
    if (asDrawn) {
        QSize fitted = svg.defaultSize();
        fitted.scale(size, size, Qt::KeepAspectRatio);
        QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        QByteArray raw(8 + 4 * image.width() * image.height(), Qt::Uninitialized);
        auto* word = reinterpret_cast<uchar*>(raw.data());
        qToLittleEndian<quint32>(quint32(image.width()), word);
        qToLittleEndian<quint32>(quint32(image.height()), word + 4);
        word += 8;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, word += 4)
                qToLittleEndian<quint32>(line[x], word);
        }
        QFile out(QString::fromLocal8Bit(arg[2]));
        return out.open(QIODevice::WriteOnly) && out.write(raw) == raw.size() ? 0 : 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QSizeF natural = svg.defaultSize();
    const double scale = std::min(size / natural.width(), size / natural.height());
    const QSizeF drawn = natural * scale;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter,
               QRectF(QPointF((size - drawn.width()) / 2, (size - drawn.height()) / 2), drawn));
    painter.end();
    return image.save(QString::fromLocal8Bit(arg[2])) ? 0 : 1;
}
