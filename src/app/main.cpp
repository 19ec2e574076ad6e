// Program entry: unit start-up, the application object, the two windows, the message loop.
#include "UPrincipale/UPrincipale.h"
#include "UnitInfo/UnitInfo.h"
#include "platform/Application.h"
#include "platform/Platform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Window position and stay-on-top need the X11 window system; XWayland offers it too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    platform::SystemPlatform system;
    const UnitStart unit = UnitStartup(system.files->executablePath(), *system.files);

    QApplication app(argc, argv);
    platform::InitializeApplication();

    auto* form = new TFormQuorvax(unit, system.view());
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* info = new TFormInfo(form->VersionText, system.shell.get());
    form->FormInfo = info;
    // A close command may have come while the window was being created.
    int code = 0;
    if (!form->TerminationRequested()) {
        form->show();
        code = QApplication::exec();
    }
    delete info;
    delete form;
    return code;
}
