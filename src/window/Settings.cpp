// The settings file: read at start-up, written when the window closes.
#include "platform/Logging.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWidget>
#include <algorithm>

// --- Settings file -------------------------------------------------------------------------

namespace {

// Window edges far outside any screen still have to fit Qt's geometry arithmetic.
int windowEdge(std::int32_t value) {
    return std::clamp<std::int32_t>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Sets a field's text as the program does, with its change handler run only on a real change,
// here rather than through the window's event entry, so that the caller decides about errors.
void setFieldText(MainWindow* w, QLineEdit* field, const QString& text,
                  void (MainWindow::*handler)()) {
    if (field->text() == text)
        return;
    {
        const QSignalBlocker quiet(field);
        field->setText(text);
    }
    (w->*handler)();
}

} // namespace

void MainWindow::loadSettings() {
    settings_ = core::Settings::read(
        platform_.files->readFileStart(IniFileName, core::SettingsFileReadLimit + 1));
    if (settings_.top)
        SetWindowTop(windowEdge(*settings_.top));
    if (settings_.left)
        SetWindowLeft(windowEdge(*settings_.left));
    if (settings_.stayOnTop)
        ClickMenu(stayOnTopAction);
    if (settings_.recordAtLaunchTicked)
        recordAtLaunchAction->setChecked(true);

    if (!settings_.lastFile.isEmpty()) {
        // The last file is only a convenience: whatever fails here is dropped.
        try {
            const core::LastFileParts parts = core::SplitLastFile(settings_.lastFile);
            setFieldText(this, folderEdit, parts.folder, &MainWindow::folderEdited);
            setFieldText(this, nameEdit, parts.name, &MainWindow::nameEdited);
        } catch (const std::exception& e) {
            qCInfo(platform::lcFiles, "The last file is dropped: %s", e.what());
        }
    }

    const std::pair<QComboBox*, void (MainWindow::*)()> boxes[] = {
        {channelsBox, &MainWindow::channelsChosen},
        {rateBox, &MainWindow::rateChosen},
        {bitsBox, &MainWindow::bitsChosen},
    };
    for (std::size_t i = 0; i < std::size(boxes); ++i) {
        const auto& [box, handler] = boxes[i];
        const core::FormatPick& pick = settings_.pick(core::FormatLists[i]);
        if (!pick.lastRow)
            continue; // a box that never had an item picked keeps the text it shows
        box->setCurrentIndex(*pick.lastRow);
        (this->*handler)();
        // An item picked and then left: the box shows no text, the take keeps its value.
        if (pick.row != *pick.lastRow)
            box->setCurrentIndex(-1);
    }

    askBeforeOverwrite->setChecked(settings_.notifyIfExists);
}

void MainWindow::saveSettings() {
    platform::Files& files = *platform_.files;
    // The steps whose failure leaves the settings as they were, or leaves nothing to undo.
    const auto tolerate = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const platform::IOError& e) {
            qCInfo(platform::lcFiles, "Saving the settings: %s", qPrintable(e.text()));
        }
    };
    // Nothing below depends on it; it only leaves the process in the program's folder.
    tolerate([&] { files.setCurrentFolder(WithDelimiter(DefaultFolder)); });
    // Only regular files under the two names are the program's own: a link there (dangling or
    // not), a folder or a device is somebody else's, and nothing is written through it, over it
    // or into its mode.
    const auto ours = [&](const QString& name) {
        return files.nameHolds(name) == platform::NameHolds::RegularFile;
    };
    try {
        if (files.nameHolds(IniFileName) == platform::NameHolds::Other)
            throw platform::IOError(QStringLiteral("the settings file is not a regular file"));
        if (ours(IniTempFileName)) {
            tolerate([&] { files.setReadOnly(IniTempFileName, false); });
            tolerate([&] { files.remove(IniTempFileName); });
        }
        settings_.top = WindowPosition().y();
        settings_.left = WindowPosition().x();
        settings_.stayOnTop = StayOnTop();
        // The name the user gave, not the later file of a long take the label may show.
        settings_.lastFile = GivenName();
        settings_.pick(core::FormatList::Channels).row = channelsBox->currentIndex();
        settings_.pick(core::FormatList::Rate).row = rateBox->currentIndex();
        settings_.pick(core::FormatList::Bits).row = bitsBox->currentIndex();
        settings_.notifyIfExists = askBeforeOverwrite->isChecked();
        files.writeFile(IniTempFileName, settings_.write());
    } catch (const std::exception&) {
        platform_.dialogs->error(QStringLiteral("Can't create phonoquillatix.ini"));
        return;
    }
    // A settings file that cannot be removed stays in force: the rename never replaces it.
    if (ours(IniFileName)) {
        tolerate([&] { files.setReadOnly(IniFileName, false); });
        tolerate([&] { files.remove(IniFileName); });
    }
    tolerate([&] { files.renameNoReplace(IniTempFileName, IniFileName); });
    tolerate([&] { files.setReadOnly(IniFileName, true); });
}

void MainWindow::recordAtLaunchChosen() {
    const bool tick = !recordAtLaunchAction->isChecked();
    recordAtLaunchAction->setChecked(tick);
    settings_.recordAtLaunchTicked = tick;
    settings_.recordAtLaunch = tick ? QStringLiteral("1") : QStringLiteral("0");
}
