#include "platform/Application.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

// Resources compiled into a static library must be registered by hand.
static void initResources() {
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(drawn);
}

namespace platform {

void InitializeApplication() {
    initResources();
    QApplication::setApplicationName(QStringLiteral("phonoquillatix"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The layout was drawn for these families; these metric-compatible ones stand in.
    const QString sans = QStringLiteral("Liberation Sans");
    for (const char* family : {"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Arial Black"})
        QFont::insertSubstitution(QString::fromLatin1(family), sans);
}

// Pictures drawn from the SVG at build time, read only when first shown.
QIcon Glyph(const QString& name) {
    QIcon icon;
    for (const int size : {16, 32}) {
        icon.addFile(QStringLiteral(":/drawn/%1-%2.png").arg(name).arg(size), QSize(size, size),
                     QIcon::Normal);
        icon.addFile(QStringLiteral(":/drawn/%1-disabled-%2.png").arg(name).arg(size),
                     QSize(size, size), QIcon::Disabled);
    }
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 64, 128}) {
        icon.addFile(QStringLiteral(":/drawn/phonoquillatix-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace platform
