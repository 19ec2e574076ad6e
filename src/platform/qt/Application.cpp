#include "platform/Application.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QStyleFactory>
#include <QtEndian>
#include <fontconfig/fontconfig.h>

// Resources compiled into a static library must be registered by hand.
static void initResources() {
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(drawn);
}

namespace platform {

std::jthread ReadFontsAhead() {
    // Qt reads the same configuration on its first font; whichever comes second finds it read.
    return std::jthread([] { FcInit(); });
}

void InitializeApplication() {
    initResources();
    QApplication::setApplicationName(QStringLiteral("phonoquillatix"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The layout was drawn for these families; these metric-compatible ones stand in.
    const QString sans = QStringLiteral("Liberation Sans");
    for (const char* family : {"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Arial Black"})
        QFont::insertSubstitution(QString::fromLatin1(family), sans);
}

namespace {

// A picture drawn at build time (tools/render-icon.cpp): width, height, then premultiplied ARGB
// pixels, little-endian words. Copied as they are: no decoder and no image plugin is loaded.
QPixmap drawnPicture(const QString& name, int size) {
    const QByteArray raw =
        QResource(QStringLiteral(":/drawn/%1-%2.argb").arg(name).arg(size)).uncompressedData();
    const auto* word = reinterpret_cast<const uchar*>(raw.constData());
    if (raw.size() < 8)
        return {};
    const quint32 width = qFromLittleEndian<quint32>(word),
                  height = qFromLittleEndian<quint32>(word + 4);
    if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
        raw.size() != 8 + 4 * qsizetype(width) * qsizetype(height))
        return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    word += 8;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, word += 4)
            line[x] = qFromLittleEndian<quint32>(word);
    }
    return QPixmap::fromImage(std::move(image));
}

} // namespace

QIcon Glyph(const QString& name) {
    QIcon icon;
    const QString disabled = name + QStringLiteral("-disabled");
    for (const int size : {16, 32}) {
        icon.addPixmap(drawnPicture(name, size), QIcon::Normal);
        icon.addPixmap(drawnPicture(disabled, size), QIcon::Disabled);
    }
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 64, 128})
        icon.addPixmap(drawnPicture(QStringLiteral("phonoquillatix"), size));
    return icon;
}

} // namespace platform
