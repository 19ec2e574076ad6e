// The floors of the whole-program benchmarks: what any Qt window of the same kind costs.
//   floor_window window     a bare main window with a menu bar and a status bar
//   floor_window controls   the same with the kinds of controls the recorder shows while idle:
//                           a line edit that has the focus (its cursor blinks) and a progress
//                           bar; no timer and no capture (bench/idle.sh runs a bare capture
//                           client beside it)
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    const bool controls = argc > 1 && !std::strcmp(argv[1], "controls");
    QApplication app(argc, argv);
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
