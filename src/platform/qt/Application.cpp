#include "platform/Application.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

// Resources compiled into a static library must be registered by hand.
static void initResources() {
    Q_INIT_RESOURCE(resources);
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

QIcon Glyph(const QString& name) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/%1.svg").arg(name), QSize(16, 16), QIcon::Normal);
    icon.addFile(QStringLiteral(":/%1-disabled.svg").arg(name), QSize(16, 16), QIcon::Disabled);
    return icon;
}

} // namespace platform
