#pragma once
#include <QIcon>
#include <QString>
#include <thread>

namespace platform {

// The application title: shown on the task bar and as the caption of plain message boxes
// and of the error box.
inline const QString ApplicationTitle = QStringLiteral("VOXTALLIUM");

} // namespace platform

namespace platform {
// Reads the system's font configuration on a thread of its own, from the first line of main:
// the application object meanwhile connects to the display, and the first window cannot be
// laid out without the fonts, so on one thread the two would follow each other. The thread is
// joined when the handle goes.
std::jthread ReadFontsAhead();

// Style, fonts and names shared by the program and its tests; call after the application
// object exists and before any window is made.
void InitializeApplication();

// A 16-pixel button glyph of the program's own, drawn at build time from resources/<name>.svg
// (greyed: <name>-disabled.svg): the same on every desktop, and no icon theme is searched and
// no SVG drawn at start-up.
QIcon Glyph(const QString& name);
// The program's icon for its windows, drawn at build time from resources/phonoquillatix.svg.
QIcon ProgramIcon();
} // namespace platform
