// The floors of the whole-program benchmarks: what any Qt window of the same kind costs.
//   floor_window window     a bare main window with a menu bar and a status bar
//   floor_window controls   the same with the kinds of controls the recorder shows while idle:
//                           a line edit that has the focus (its cursor blinks) and a progress
//                           bar; no timer and no capture
//   floor_window widgets    the recorder's own widget tree (the same controls, captions, places,
//                           group colours and fonts, in the Fusion style the recorder uses, and
//                           its window icon, made by the recorder's own code: a 87 KB property
//                           the display and the window manager read as the window is mapped)
//                           with no logic at all: no sound server, no settings, no timer; the
//                           floor of the recorder's start-up, idle drawing and memory
#include "platform/Application.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

// The recorder's pictures, drawn at build time; registered from outside any namespace.
static void initDrawnPictures() {
    Q_INIT_RESOURCE(drawn);
}

namespace {

// The recorder's window, control for control, with nothing behind the controls.
int sameWidgets(QApplication& app) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    initDrawnPictures();
    window.setWindowIcon(platform::ProgramIcon());
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    window.setFont(font);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* menu = new QMenuBar(&window);
    outer->setMenuBar(menu);
    QMenu* file = menu->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Record starts at program lauch"))->setCheckable(true);
    file->addAction(QStringLiteral("Stay on top "))->setCheckable(true);
    file->addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    menu->addAction(QStringLiteral("Help"));
    menu->addAction(QStringLiteral("About"));
    auto* client = new QWidget(&window);
    client->setFixedSize(339, 501);
    outer->addWidget(client);
    auto group = [&](const char* caption, QRect r, QColor colour) {
        auto* box = new QGroupBox(QString::fromLatin1(caption), client);
        box->setGeometry(r);
        QFont bold = font;
        bold.setBold(true);
        box->setFont(bold);
        box->setAutoFillBackground(true);
        QPalette p = box->palette();
        p.setColor(QPalette::Window, colour);
        box->setPalette(p);
        return box;
    };
    auto place = [](QWidget* w, QRect r) {
        w->setGeometry(r);
        return w;
    };
    auto combo = [&](QWidget* g, QRect r, const char* text, QStringList items) {
        auto* box = new QComboBox(g);
        box->setEditable(true);
        box->addItems(items);
        box->setCurrentIndex(-1);
        box->setEditText(QString::fromLatin1(text));
        return place(box, r);
    };
    // The recorder's buttons show a 16-pixel glyph beside their caption.
    QPixmap glyph(16, 16);
    glyph.fill(Qt::darkGray);
    const QIcon icon(glyph);
    auto button = [&](QWidget* g, const char* text, QRect r, bool enabled = true,
                      bool withGlyph = false) {
        auto* b = new QPushButton(QString::fromLatin1(text), g);
        b->setEnabled(enabled);
        if (withGlyph)
            b->setIcon(icon);
        return place(b, r);
    };
    QWidget* g = group("Where to save the WAV record ", {4, 168, 325, 145}, {166, 202, 240});
    place(new QLabel(QStringLiteral("Path name :"), g), {8, 16, 69, 13});
    place(new QLabel(QStringLiteral("File name without extension : "), g), {8, 56, 170, 13});
    place(new QLabel(QStringLiteral("/home/user/MyRecord.wav"), g), {8, 100, 313, 13});
    QWidget* focus = place(new QLineEdit(QStringLiteral("/home/user"), g), {8, 32, 257, 21});
    button(g, "Browse", {269, 32, 51, 21});
    place(new QLineEdit(QStringLiteral("MyRecord"), g), {8, 72, 313, 21});
    auto* exists = new QCheckBox(
        QStringLiteral("Notify if file already exists. If unchecked overwrite ! "), g);
    exists->setChecked(true);
    place(exists, {8, 120, 313, 17});
    place(new QLineEdit(g), {272, 104, 49, 21})->hide();
    button(g, "Start", {192, 0, 33, 25})->hide();
    button(g, "Stop", {224, 0, 33, 25})->hide();
    g = group("Default record device", {4, 8, 325, 57}, {192, 220, 192});
    combo(g, {8, 24, 233, 21}, "Virtual_Microphone", {QStringLiteral("Virtual_Microphone")});
    // The recorder's hidden controls are part of its tree too.
    place(new QPlainTextEdit(g), {80, 21, 41, 33})->hide();
    button(g, "Volume", {256, 29, 57, 25});
    button(g, "Device", {256, 3, 57, 25});
    g = group("How to record into WAV", {4, 72, 325, 89}, {192, 192, 192});
    place(new QLabel(QStringLiteral("Stereo :"), g), {8, 24, 46, 13});
    place(new QLabel(QStringLiteral("Frequency :"), g), {152, 24, 68, 13});
    place(new QLabel(QStringLiteral("Bit :"), g), {8, 60, 24, 13});
    combo(g, {56, 20, 65, 21}, "Stereo", {QStringLiteral("Mono"), QStringLiteral("Stereo")});
    combo(g, {216, 20, 81, 21}, "44100 Hz",
          {QStringLiteral("8000 Hz"), QStringLiteral("11025 Hz"), QStringLiteral("22050 Hz"),
           QStringLiteral("44100 Hz")});
    combo(g, {56, 56, 65, 21}, "16 bits", {QStringLiteral("8   bits"), QStringLiteral("16 bits")});
    button(g, "Run MP3 encoder", {152, 56, 145, 25});
    g = group("Recording into WAV", {4, 320, 325, 93}, {224, 255, 255});
    button(g, "RECORD", {16, 24, 121, 25}, true, true);
    button(g, "STOP", {152, 24, 75, 25}, false, true);
    button(g, "DELETE", {240, 24, 75, 25}, false, true);
    auto* bar = new QProgressBar(g);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    place(bar, {16, 60, 297, 17});
    g = group("Replaying WAV", {4, 418, 321, 65}, {192, 220, 192});
    button(g, "REPLAY", {48, 24, 105, 25}, false, true);
    button(g, "STOP", {184, 24, 105, 25}, false, true);
    place(new QLabel(QStringLiteral("pulseaudio 16.1"), client), {4, 488, 321, 21});
    window.show();
    focus->setFocus();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    const bool controls = argc > 1 && !std::strcmp(argv[1], "controls");
    QApplication app(argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "widgets"))
        return sameWidgets(app);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.menuBar()
        ->addMenu(QStringLiteral("&File"))
        ->addAction(QStringLiteral("&Quit"), &app, &QApplication::quit);
    window.menuBar()->addMenu(QStringLiteral("&Help"));
    window.statusBar()->showMessage(QStringLiteral("ready"));
    window.resize(340, 520);
    if (controls) {
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        auto* edit = new QLineEdit(QStringLiteral("MyRecord"));
        auto* bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        layout->addWidget(edit);
        layout->addStretch();
        layout->addWidget(bar);
        window.setCentralWidget(central);
        edit->setFocus();
    }
    window.show();
    return QApplication::exec();
}
