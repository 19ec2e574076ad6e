// The main window: start-up, layout, first activation, menus and the recording target.
#include "platform/posix/RemoteProtocol.h"
#include "support/TestWindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The blanks only group the digits for reading: "52 49" loses its blank and becomes the two bytes
// 0x52 and 0x49.
QByteArray hex(const QString& spaced) {
    return QByteArray::fromHex(spaced.toLatin1().replace(' ', ""));
}

// The second case is the edge: a program directly under the root keeps "/" as its folder, and the
// settings names then must not start with two slashes. The first case shows the opposite rule,
// where the folder carries no slash at its end.
TEST(UnitStartup, FolderAndSettingsNames) {
    struct Case {
        QString exe, folder, ini, temp;
    } cases[] = {
        {"/opt/pqx/phonoquillatix", "/opt/pqx", "/opt/pqx/phonoquillatix.ini",
         "/opt/pqx/phonoquillatix.~in"},
        {"/phonoquillatix", "/", "/phonoquillatix.ini", "/phonoquillatix.~in"},
    };
    auto files = platform::makeFiles();
    for (const Case& c : cases) {
        const UnitStart u = UnitStartup(c.exe, *files);
        EXPECT_EQ(u.DefaultFolder, c.folder) << c.exe.toStdString();
        EXPECT_EQ(u.IniFileName, c.ini);
        EXPECT_EQ(u.IniTempFileName, c.temp);
    }
}

// One path goes through three states on the disk: absent, a folder, a plain file. The folder has
// to be removed before the file can be written under the same name, so the order of the steps
// matters.
TEST(UnitStartup, SettingsFoundOnlyWhenAFile) {
    TestEnvironment env;
    EXPECT_FALSE(env.unit().IniFileFound);
    QDir(env.folder()).mkdir(QStringLiteral("phonoquillatix.ini"));
    EXPECT_FALSE(env.unit().IniFileFound) << "a folder of that name does not count";
    QDir(env.folder()).rmdir(QStringLiteral("phonoquillatix.ini"));
    env.files->writeFile(env.path(QStringLiteral("phonoquillatix.ini")), "x");
    EXPECT_TRUE(env.unit().IniFileFound);
}

// The two formats differ in channels, bits and rate at once, so a header that mixed up two of
// these arguments would not match both rows. Comparing whole arrays checks the length as well as
// the content.
TEST(WavHeader, BytesOfTheTwoReferenceFormats) {
    EXPECT_EQ(core::WavHeaderBytes(2, 16, 44100),
              hex("52 49 46 46 24 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 44 ac "
                  "00 00 10 b1 02 00 04 00 10 00 64 61 74 61 00 00 00 00"));
    EXPECT_EQ(core::WavHeaderBytes(1, 8, 8000),
              hex("52 49 46 46 24 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 01 00 40 1f "
                  "00 00 40 1f 00 00 01 00 08 00 64 61 74 61 00 00 00 00"));
}

TEST(Window, LayoutMatchesTheTables) {
    TestEnvironment env;
    // A server without a recording source: the source list keeps its first text.
    env.scripted->sources.clear();
    auto w = env.makeWindow();
    // Geometry is relative to each control's parent, not to the window: RECORD at (16, 24) lies
    // inside its group, which itself starts at (4, 320). Moving a group therefore changes one row
    // here and none of its children's.
    struct Case {
        QWidget* control;
        QRect geometry;
        QString caption;
        bool visible;
    } cases[] = {
        {ui(w).sourceGroup, {4, 8, 325, 57}, "Default record device", true},
        {ui(w).formatGroup, {4, 72, 325, 89}, "How to record into WAV", true},
        {ui(w).targetGroup, {4, 168, 325, 145}, "Where to save the WAV record ", true},
        {ui(w).recordGroup, {4, 320, 325, 93}, "Recording into WAV", true},
        {ui(w).replayGroup, {4, 418, 321, 65}, "Replaying WAV", true},
        {ui(w).volumeButton, {256, 29, 57, 25}, "Volume", true},
        {ui(w).deviceButton, {256, 3, 57, 25}, "Device", true},
        {ui(w).channelsLabel, {8, 24, 46, 13}, "Stereo :", true},
        {ui(w).rateLabel, {152, 24, 68, 13}, "Frequency :", true},
        {ui(w).bitsLabel, {8, 60, 24, 13}, "Bit :", true},
        {ui(w).mp3Button, {152, 56, 145, 25}, "Run MP3 encoder", true},
        {ui(w).folderLabel, {8, 16, 69, 13}, "Path name :", true},
        {ui(w).nameLabel, {8, 56, 170, 13}, "File name without extension : ", true},
        {ui(w).browseButton, {269, 32, 51, 21}, "Browse", true},
        {ui(w).askBeforeOverwrite,
         {8, 120, 313, 17},
         "Notify if file already exists. If unchecked overwrite ! ",
         true},
        {ui(w).recordButton, {16, 24, 121, 25}, "RECORD", true},
        {ui(w).stopButton, {152, 24, 75, 25}, "STOP", true},
        {ui(w).deleteButton, {240, 24, 75, 25}, "DELETE", true},
        {ui(w).replayButton, {48, 24, 105, 25}, "REPLAY", true},
        {ui(w).stopReplayButton, {184, 24, 105, 25}, "STOP", true},
        {ui(w).levelBar, {16, 60, 297, 17}, "", true},
        {ui(w).sourceBox, {8, 24, 233, 21}, "", true},
        {ui(w).folderEdit, {8, 32, 257, 21}, "", true},
        {ui(w).nameEdit, {8, 72, 313, 21}, "MyRecord", true},
        {ui(w).targetLabel, {8, 100, 313, 13}, "", true},
        {ui(w).statusLine, {4, 488, 321, 21}, "", true},
    };
    for (const Case& c : cases) {
        // Many rows share a class or have an empty caption, so a failure is traced by both
        // together.
        SCOPED_TRACE(c.control->metaObject()->className() + std::string(" ") +
                     c.caption.toStdString());
        EXPECT_EQ(c.control->geometry(), c.geometry);
        // The window has not been shown in this test, so isVisible() would be false for every
        // control. isVisibleTo() asks instead whether the control would appear once the window
        // does.
        EXPECT_EQ(c.control->isVisibleTo(w.get()), c.visible);
        QString caption;
        // A caption is read only from buttons, groups, labels and the name field. For the other
        // controls it stays empty and matches the "" in their rows; the target label and the
        // folder field are left out on purpose of this lookup, as their text depends on the test
        // folder.
        if (auto* b = qobject_cast<QAbstractButton*>(c.control))
            caption = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c.control))
            caption = g->title();
        else if (auto* l = qobject_cast<QLabel*>(c.control); l && l != ui(w).targetLabel)
            caption = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(c.control); e && e == ui(w).nameEdit)
            caption = e->text();
        EXPECT_EQ(caption, c.caption);
    }
    EXPECT_EQ(ui(w).sourceBox->currentText(), QStringLiteral("Choose a source"));
    // The format boxes show a default text while no entry is chosen: the index is -1 although the
    // text reads "Stereo" or "44100 Hz". Code that reads the index has to allow for this state.
    for (auto [box, text, items] :
         {std::tuple{ui(w).channelsBox, "Stereo", QStringList{"Mono", "Stereo"}},
          std::tuple{ui(w).rateBox, "44100 Hz",
                     QStringList{"8000 Hz", "11025 Hz", "22050 Hz", "44100 Hz"}},
          std::tuple{ui(w).bitsBox, "16 bits", QStringList{"8   bits", "16 bits"}}}) {
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(box->currentText(), QString::fromLatin1(text));
        QStringList have;
        for (int i = 0; i < box->count(); ++i)
            have << box->itemText(i);
        EXPECT_EQ(have, items);
    }
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Phonoquillatix"));
    EXPECT_TRUE(ui(w).askBeforeOverwrite->isChecked());
    EXPECT_TRUE(ui(w).recordButton->isEnabled());
    EXPECT_FALSE(ui(w).stopButton->isEnabled());
    EXPECT_FALSE(ui(w).stopReplayButton->isEnabled());
    EXPECT_TRUE(ui(w).mp3Button->isEnabled());
    EXPECT_EQ(ui(w).levelBar->palette().color(QPalette::Highlight), QColor(0, 128, 0));
    EXPECT_EQ(ui(w).statusLine->message(), QString());
}

// Two windows are made one after the other over the same folder, and the inner block destroys the
// first before the file appears. The second window must find the file while it is being built,
// since nothing is typed or activated in between.
TEST(Window, CreationStartsFromTheProgramFolder) {
    TestEnvironment env;
    {
        auto w = env.makeWindow();
        EXPECT_EQ(ui(w).folderEdit->text(), env.folder());
        EXPECT_EQ(ui(w).targetLabel->text(), env.folder() + QStringLiteral("/MyRecord.wav"));
        EXPECT_FALSE(ui(w).deleteButton->isEnabled());
        EXPECT_FALSE(ui(w).replayButton->isEnabled());
        // These numbers come out although no entry is chosen in the format boxes of a new window,
        // so the getters must map that state to the defaults the boxes display: stereo, 44100 Hz,
        // 16 bits.
        EXPECT_EQ(w->channels(), 2);
        EXPECT_EQ(w->sampleRate(), 44100);
        EXPECT_EQ(w->bitsPerSample(), 16);
    }
    env.files->writeFile(env.path(QStringLiteral("MyRecord.wav")),
                         core::WavHeaderBytes(2, 16, 44100));
    auto w = env.makeWindow();
    EXPECT_TRUE(ui(w).deleteButton->isEnabled());
    EXPECT_TRUE(ui(w).replayButton->isEnabled());
}

TEST(Target, FullNameAndButtonsFollowTheFields) {
    TestEnvironment env;
    auto w = env.makeWindow();
    // The joining rules by example: a slash is added only when the folder does not end in one, an
    // empty folder gives the root, and ".wav" is appended without looking at the name, so
    // "take1.wav" becomes "take1.wav.wav" and an empty name becomes ".wav".
    struct Case {
        QString folder, name, full;
    } cases[] = {
        {"/rec", "take1", "/rec/take1.wav"}, {"/rec/", "take1", "/rec/take1.wav"},
        {"", "take1", "/take1.wav"},         {"/rec", "take1.wav", "/rec/take1.wav.wav"},
        {"/rec", "", "/rec/.wav"},           {"/", "a", "/a.wav"},
    };
    for (const Case& c : cases) {
        // Each setText() must update the full name at once: no events are run between the change
        // and the checks.
        ui(w).folderEdit->setText(c.folder);
        ui(w).nameEdit->setText(c.name);
        EXPECT_EQ(ui(w).targetLabel->text(), c.full);
        EXPECT_EQ(w->targetName(), c.full);
    }
    // A single byte is enough, as the two buttons go by the existence of the file and not by its
    // content.
    env.files->writeFile(env.path(QStringLiteral("exists.wav")), "x");
    ui(w).folderEdit->setText(env.folder());
    ui(w).nameEdit->setText(QStringLiteral("exists"));
    EXPECT_TRUE(ui(w).deleteButton->isEnabled());
    EXPECT_TRUE(ui(w).replayButton->isEnabled());
    // "exist" is only the beginning of a name that is there. The buttons must go off again, which
    // shows that the whole name is compared and that the state is renewed with each change of the
    // field.
    ui(w).nameEdit->setText(QStringLiteral("exist"));
    EXPECT_FALSE(ui(w).deleteButton->isEnabled());
    EXPECT_FALSE(ui(w).replayButton->isEnabled());
}

TEST(Target, SelectionAfterAChange) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Set by the program: everything selected.
    ui(w).nameEdit->setText(QStringLiteral("abcdef"));
    EXPECT_EQ(ui(w).nameEdit->selectedText(), QStringLiteral("abcdef"));
    // Typed in the middle: the text after the caret is selected.
    ui(w).nameEdit->setFocus();
    // Placing the caret also drops the selection left by setText(); without this the key would
    // replace the whole text. With the caret at 3, X gives "abcxdef" with the caret at 4, and the
    // three characters behind it become the selection.
    ui(w).nameEdit->setCursorPosition(3);
    QTest::keyClick(ui(w).nameEdit, Qt::Key_X);
    EXPECT_EQ(ui(w).nameEdit->text(), QStringLiteral("abcxdef"));
    EXPECT_EQ(ui(w).nameEdit->selectedText(), QStringLiteral("def"));
    EXPECT_EQ(ui(w).targetLabel->text(), env.folder() + QStringLiteral("/abcxdef.wav"));
    // Typed at the end: nothing selected.
    ui(w).nameEdit->setCursorPosition(7);
    // Position 7 is the end of "abcxdef". After Y there is nothing behind the caret, so the
    // selection must be empty rather than the whole text.
    QTest::keyClick(ui(w).nameEdit, Qt::Key_Y);
    EXPECT_EQ(ui(w).nameEdit->selectedText(), QString());
}

TEST(Target, BrowseSetsTheFolderOrChangesNothing) {
    TestEnvironment env;
    auto w = env.makeWindow();
    // Calls made while the window was built are dropped, so the count at the end covers the two
    // clicks alone.
    env.dialogs.calls.clear();
    // The answers are used up in order, one for each click. The first is empty, as from a dialog
    // that was left without a choice, and the folder must then stay as it was; the second replaces
    // it.
    env.dialogs.folders = {QString(), QStringLiteral("/tmp")};
    w->Click(ui(w).browseButton);
    EXPECT_EQ(ui(w).folderEdit->text(), env.folder());
    w->Click(ui(w).browseButton);
    EXPECT_EQ(ui(w).folderEdit->text(), QStringLiteral("/tmp"));
    EXPECT_EQ(ui(w).folderEdit->selectedText(), QStringLiteral("/tmp"));
    // Both clicks must have asked, with the same caption. Without this check, a first click that
    // opened no dialog would also leave the folder unchanged.
    EXPECT_EQ(env.dialogs.texts("folder"),
              QStringList({"To select a directory", "To select a directory"}));
}

TEST(FirstActivation, RunsOnceAndSetsTheCaption) {
    TestEnvironment env;
    auto w = env.makeWindow();
    Activate(*w);
    EXPECT_TRUE(w->firstActivationDone());
    EXPECT_EQ(w->windowTitle(),
              QStringLiteral("Phonoquillatix V%1[DX]").arg(QLatin1String(core::ProgramVersion)));
    // The title serves as a marker: the first activation sets it, so if that work ran a second
    // time it would overwrite "changed".
    w->setWindowTitle(QStringLiteral("changed"));
    Activate(*w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("changed")) << "second activation did work again";
}

// Here the activation comes from the window system and not from the Activate() helper, which
// proves that the window's own event handling is connected to the first activation's work.
TEST(FirstActivation, ComesWithTheFirstRealActivation) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // The work may follow the activation event only after further events have run, so it is waited
    // for up to 2 s instead of being checked at once.
    EXPECT_TRUE(PumpUntil([&] { return w->firstActivationDone(); }, 2000));
    EXPECT_EQ(w->windowTitle(),
              QStringLiteral("Phonoquillatix V%1[DX]").arg(QLatin1String(core::ProgramVersion)));
}

// A last file the replay device cannot open is reported once, and the window carries on.
TEST(FirstActivation, UnplayableLastFileIsReportedOnce) {
    TestEnvironment env;
    env.files->writeFile(env.path(QStringLiteral("MyRecord.wav")), "this is not a sound file");
    // The refusal is scripted, so the test does not depend on what a real player makes of the
    // file's text. The file itself must exist, or there would be no last file to open at
    // activation.
    env.scripted->openError = QStringLiteral("The file is not a sound file the player knows");
    auto w = env.makeWindow();
    env.dialogs.calls.clear();
    Activate(*w);
    EXPECT_EQ(env.dialogs.texts("applicationError").size(), 1);
    EXPECT_TRUE(w->firstActivationDone());
    EXPECT_EQ(w->windowTitle(),
              QStringLiteral("Phonoquillatix V%1[DX]").arg(QLatin1String(core::ProgramVersion)));
    // A failed open does not take the file away from the user: DELETE and REPLAY depend on its
    // existence, so both stay enabled.
    EXPECT_TRUE(ui(w).deleteButton->isEnabled());
    EXPECT_TRUE(ui(w).replayButton->isEnabled());
    // The device would still refuse, so an unchanged count of 1 means that the second activation
    // did not try again or at least did not report it.
    Activate(*w);
    EXPECT_EQ(env.dialogs.texts("applicationError").size(), 1);
}

TEST(Keyboard, EnterInAFieldPerformsRecord) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // A folder that does not exist makes RECORD visible without a recording: it complains and then
    // offers the folder dialog. Seeing exactly these two calls, in this order, shows that Enter
    // reached RECORD.
    ui(w).folderEdit->setText(env.path(QStringLiteral("no-such-folder")));
    env.dialogs.calls.clear();
    QTest::keyClick(ui(w).nameEdit, Qt::Key_Return);
    EXPECT_EQ(env.dialogs.kinds(), QStringList({"message", "folder"}));
    EXPECT_EQ(env.dialogs.texts("message"), QStringList{"The path name is incorrect"});

    // While a replay runs neither default button is enabled: Enter does nothing.
    env.dialogs.calls.clear();
    // The buttons are switched off by hand to reach the state of a running replay without needing
    // a sound device.
    ui(w).recordButton->setEnabled(false);
    ui(w).replayButton->setEnabled(false);
    QTest::keyClick(ui(w).nameEdit, Qt::Key_Return);
    EXPECT_TRUE(env.dialogs.calls.empty());
}

// The overwrite question, as the real dialogs ask it: a key (Return, a key held down and
// repeating, Escape) answers No and keeps the file; only a click on Yes answers Yes.
TEST(Keyboard, TheOverwriteQuestionKeepsTheFileUnlessYesIsClicked) {
    // The real dialogs are used here and not the scripted ones, because the rule under test lives
    // in the message box itself: which button is the default and what each key does.
    auto dialogs = platform::makeDialogs();
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> answer;
        bool yes;
    } cases[] = {
        {"Return", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, false},
        {"Enter held down",
         [](QMessageBox* b) {
             // The last argument marks the press as an auto-repeat, which is what a key held down
             // since before the question sends. Such a press must not confirm the overwrite.
             QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier, QString(), true);
             QApplication::sendEvent(b->focusWidget() ? b->focusWidget() : b, &repeated);
         },
         false},
        {"Space on the button that has the focus",
         [](QMessageBox* b) { QTest::keyClick(b->focusWidget(), Qt::Key_Space); }, false},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        {"a click on Yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four of the five cases expect No, which a question that never appeared could also
        // return. This flag proves that the box was up and was answered.
        bool answered = false;
        // Answered from inside the dialog's own loop, once it is up.
        std::function<void()> answer = [&] {
            // The timer can fire before the box is visible. It then tries again every 10 ms until
            // the modal widget is a message box that can take keys.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, answer);
                return;
            }
            // Return acts on the default button, so No must hold that place for the key to keep
            // the file.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            answered = true;
            c.answer(box);
            // A key the dialog ignored would leave it open: end it as the window manager would.
            if (box->isVisible())
                QTimer::singleShot(0, box, [box] { box->done(-1); });
        };
        // confirm() does not return until the box is closed, so the answer has to be queued before
        // the call and runs in the box's own event loop.
        QTimer::singleShot(0, answer);
        EXPECT_EQ(dialogs->confirm(QStringLiteral("File already exists. Overwrite it ?")), c.yes);
        EXPECT_TRUE(answered);
    }
}

TEST(Menus, StayOnTopTwiceReturnsToNormal) {
    TestEnvironment env;
    auto w = env.makeWindow();
    // Window state and tick are checked together after every step, since one could change without
    // the other. After two clicks both are off again, which is the starting point for trigger()
    // below.
    w->ClickMenu(ui(w).stayOnTopAction);
    EXPECT_TRUE(w->StayOnTop());
    EXPECT_TRUE(ui(w).stayOnTopAction->isChecked());
    w->ClickMenu(ui(w).stayOnTopAction);
    EXPECT_FALSE(w->StayOnTop());
    EXPECT_FALSE(ui(w).stayOnTopAction->isChecked());
    // Through the menu as a user picks it, the tick still mirrors the style.
    ui(w).stayOnTopAction->trigger();
    // trigger() flips the tick of a checkable action by itself before the handler runs. A handler
    // that simply flipped it once more would leave the tick off while the window stays on top.
    EXPECT_TRUE(w->StayOnTop());
    EXPECT_TRUE(ui(w).stayOnTopAction->isChecked());
}

TEST(Menus, QuitEndsWithoutClosingAndHelpOpensTheDocument) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ui(w).quitAction->trigger();
    // The test environment counts the request to end instead of ending the process, so the window
    // can still be examined afterwards.
    EXPECT_EQ(env.terminations, 1);
    EXPECT_TRUE(w->isVisible()) << "Quit must not close the window";
    ui(w).helpAction->trigger();
    ASSERT_EQ(env.shell.calls.size(), 1u);
    EXPECT_EQ(env.shell.calls[0].kind, QStringLiteral("open"));
    // The document is passed by its bare name; the folder it is looked for in is not part of the
    // target.
    EXPECT_EQ(env.shell.calls[0].target, QStringLiteral("phonoquillatix.htm"));
    EXPECT_EQ(ui(w).statusLine->message(), QString()) << "a help that opened needs no word";
}

// A Help that cannot open says why in the status bar, rather than doing nothing.
TEST(Menus, HelpThatCannotOpenSaysWhy) {
    // Only a part of each text is compared. The second message goes on with a folder, which
    // differs from one test run to the next.
    const struct {
        platform::OpenOutcome answer;
        const char* said;
    } cases[] = {
        {platform::OpenOutcome::NoHandler, "no program opens documents on this desktop (install "
                                           "xdg-utils)"},
        {platform::OpenOutcome::NoSuchFile, "phonoquillatix.htm is not in the folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TestEnvironment env;
        env.shell.openAnswer = c.answer;
        auto w = env.makeWindow();
        w->show();
        ui(w).helpAction->trigger();
        EXPECT_TRUE(
            ui(w).statusLine->message().startsWith(QStringLiteral("Help cannot be shown: ")))
            << ui(w).statusLine->message().toStdString();
        EXPECT_TRUE(ui(w).statusLine->message().contains(QString::fromUtf8(c.said)));
    }
}

// The Volume button's hint, as it pops up over the button, names the tools it opens here.
TEST(Window, TheVolumeHintNamesWhatItNeedsHere) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QWidget* volume = ui(w).volumeButton;
    const QPoint at = volume->rect().center();
    // The event needs the same point twice, in the button's own coordinates and in the screen's,
    // as a real hover would deliver it.
    QHelpEvent hover(QEvent::ToolTip, at, volume->mapToGlobal(at));
    QApplication::sendEvent(volume, &hover);
    // The hint may appear only after further events, hence the wait; its text is read once it is
    // up.
    ASSERT_TRUE(PumpUntil([] { return QToolTip::isVisible(); }, 5000)) << "no hint shown";
    const QString hint = QToolTip::text();
    for (const char* tool : {"pavucontrol", "GNOME", "KDE"})
        EXPECT_TRUE(hint.contains(QLatin1String(tool))) << hint.toStdString();
    EXPECT_FALSE(hint.contains(QLatin1String(".exe"))) << hint.toStdString();
    // The tooltip belongs to the whole application and not to this window, so it is taken down to
    // keep it out of the tests that follow.
    QToolTip::hideText();
}

// Dispatch() is the barrier between an action and the event loop: it answers true when the action
// ran through, and false when an exception was caught and its text shown. Comparing the complete
// list of calls proves that the successful action showed nothing and the failing one reported
// exactly once.
TEST(Errors, EscapingErrorsAreShownInTheErrorBox) {
    TestEnvironment env;
    auto w = env.makeWindow();
    env.dialogs.calls.clear();
    EXPECT_TRUE(w->Dispatch([] {}));
    EXPECT_FALSE(w->Dispatch([] { throw platform::IOError(QStringLiteral("Permission denied")); }));
    EXPECT_EQ(env.dialogs.calls,
              (std::vector<DialogCall>{{"applicationError", "Permission denied"}}));
}

} // namespace

namespace {

// Every visible control tells a screen reader what it is, and its state.
TEST(Accessibility, EveryVisibleControlHasANameAndState) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QList<QWidget*> controls = {
        ui(w).sourceBox,    ui(w).volumeButton,    ui(w).deviceButton, ui(w).channelsBox,
        ui(w).rateBox,      ui(w).bitsBox,         ui(w).mp3Button,    ui(w).folderEdit,
        ui(w).browseButton, ui(w).nameEdit,        ui(w).targetLabel,  ui(w).askBeforeOverwrite,
        ui(w).recordButton, ui(w).stopButton,      ui(w).deleteButton, ui(w).levelBar,
        ui(w).replayButton, ui(w).stopReplayButton};
    for (QWidget* c : controls) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << c->metaObject()->className();
        // Both values occur here: STOP is disabled in a new window and RECORD is enabled, so a
        // state that was merely constant would fail.
        EXPECT_EQ(a->state().disabled, !c->isEnabled());
    }
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui(w).levelBar);
    // A progress bar has no caption that tells its level. A screen reader gets the number through
    // the value interface, which must follow setValue() directly.
    ASSERT_NE(bar->valueInterface(), nullptr);
    ui(w).levelBar->setValue(42);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 42);
}

// A screen reader's view: the window is a frame; each field and list is named by its label and
// gives its value as value; a hidden control is nowhere in the tree.
TEST(Accessibility, AFrameOfNamedFieldsWithoutHiddenParts) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    // The extra field is a child of a visible group and is hidden explicitly before the window is
    // shown; otherwise it would appear together with its parent.
    auto* hidden = new QLineEdit(ui(w).targetGroup);
    hidden->hide();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(w.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), w->windowTitle());

    // The names are the labels' texts including their blanks and colons. A null value means that
    // only the name is checked, because the folder field holds the test folder's path.
    const struct {
        QWidget* control;
        const char* name;
        const char* value;
    } named[] = {
        {ui(w).channelsBox, "Stereo :", "Stereo"},
        {ui(w).rateBox, "Frequency :", "44100 Hz"},
        {ui(w).bitsBox, "Bit :", "16 bits"},
        {ui(w).folderEdit, "Path name :", nullptr},
        {ui(w).nameEdit, "File name without extension : ", "MyRecord"},
    };
    for (const auto& n : named) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(n.control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(n.name));
        if (n.value) {
            EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(n.value)) << n.name;
        }
    }

    // Every interface reachable from the frame, and whether each control was met.
    QSet<QObject*> met;
    // The walk goes down from the frame and stops at a depth of 12, so a tree that led back to
    // itself could not recurse without end. It returns nothing because ASSERT_NE leaves the
    // enclosing function with a plain return.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
        if (!a || depth > 12)
            return;
        met.insert(a->object());
        for (int i = 0; i < a->childCount(); ++i) {
            QAccessibleInterface* c = a->child(i);
            ASSERT_NE(c, nullptr);
            // Parent and child must agree on the position: a screen reader moves between siblings
            // with this index.
            EXPECT_EQ(a->indexOfChild(c), i);
            walk(c, depth + 1);
        }
    };
    walk(root, 0);
    EXPECT_FALSE(met.contains(hidden));
    // These controls are looked for to show that the walk really reached the groups' contents. An
    // empty walk would also not have met the hidden field.
    for (QWidget* shown : QList<QWidget*>{ui(w).channelsBox, ui(w).folderEdit, ui(w).recordButton,
                                          ui(w).askBeforeOverwrite, ui(w).replayGroup})
        EXPECT_TRUE(met.contains(shown)) << shown->metaObject()->className();
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(ui(w).recordGroup);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Recording into WAV"));
}

} // namespace

namespace {

// What the window shows of other programs' texts and of file names is the text itself: a
// label that took it for markup would show "BOLD" in bold, far narrower than the tags.
TEST(Window, OutsideTextsAreShownAsPlainText) {
    TestEnvironment env;
    auto w = env.makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QString tagged = QStringLiteral("<b>BOLD</b>");
    // The text is none of the known commands, so it is answered with 0 and shown as it came. That
    // makes it a text from outside which reaches the status line unchanged.
    const core::CopyDataRecord command = core::MakeCopyDataRecord(tagged);
    EXPECT_EQ(w->remoteCommand(&command), 0);
    EXPECT_EQ(ui(w).statusLine->message(), tagged);
    ui(w).nameEdit->setText(QStringLiteral("<i>take</i>"));

    // The status line may hold several labels; the one that shows the message is picked out by its
    // text.
    QLabel* message = nullptr;
    for (QLabel* l : ui(w).statusLine->findChildren<QLabel*>())
        if (l->text() == tagged)
            message = l;
    ASSERT_NE(message, nullptr);
    for (QLabel* label : {message, ui(w).targetLabel}) {
        SCOPED_TRACE(label->text().toStdString());
        // The width of the text drawn letter by letter, tags included. A label that took it for
        // markup would ask for the width of the bare word only, and so fall below this.
        const int literal = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->sizeHint().width(), literal) << "shown as markup";
    }
}

// The box lists the server's inputs in its order and selects the default one, whatever the
// names share; it follows the server's changes.
TEST(Sources, TheDefaultInputIsSelected) {
    const QString long40 = QStringLiteral("Studio_Condenser_Microphone_Channel_Seven");
    using Source = FakeSoundSystem::Source;
    // Each source is an identifier followed by the description shown in the box. The default is
    // given by identifier, which is why two sources both called "Mic" can still be told apart: "b"
    // must select index 1.
    struct Case {
        const char* what;
        std::vector<Source> sources;
        QString defaultSource;
        int expected;
    } cases[] = {
        {"names sharing their beginning", {{"a", "Micro_Alpha"}, {"b", "Micro_Beta"}}, "b", 1},
        {"the same description twice", {{"a", "Mic"}, {"b", "Mic"}}, "b", 1},
        {"letter case", {{"a", "MICRO_Y"}, {"b", "Micro_Y"}}, "a", 0},
        {"a long name, shown whole", {{"a", "Other"}, {"b", long40}}, "b", 1},
        {"a default that is no input: the first", {{"a", "Line"}, {"b", "Mic"}}, "gone", 0},
    };
    TestEnvironment env;
    auto w = env.makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.scripted->sources = c.sources;
        env.scripted->defaultSource = c.defaultSource;
        // The same window goes through all cases, so each one is also a change of the server's
        // list at run time. In the last case the index must go back from 1 to 0, so a selection
        // left over from the case before would be noticed.
        env.scripted->announceChange();
        QStringList expected;
        for (const Source& s : c.sources)
            expected << s.description;
        EXPECT_TRUE(PumpUntil(
            [&] {
                QStringList shown;
                for (int i = 0; i < ui(w).sourceBox->count(); ++i)
                    shown << ui(w).sourceBox->itemText(i);
                // List and selection are awaited together, since the box may pass through states
                // where only one of them is right.
                return shown == expected && ui(w).sourceBox->currentIndex() == c.expected;
            },
            2000))
            << ui(w).sourceBox->currentIndex();
    }
    EXPECT_TRUE(env.dialogs.calls.empty());
}

} // namespace

namespace {

// A window saved on screens that are gone comes back where it can be reached; one that can be
// reached stays exactly where it was saved.
TEST(Placement, ASavedPositionOutOfReachComesBackOnScreen) {
    const QSize frame(341, 550);
    const int bar = 24;
    // The usable area is 30 px lower than the screen. Reach is judged against the screens, while a
    // window that has to move is put inside the area: with a frame of 341 x 550 the furthest
    // position is (939, 444).
    const QRect small(0, 0, 1280, 1024), area(0, 0, 1280, 994); // a panel at the bottom
    const QList<QRect> one{small};
    const QList<QRect> two{small, QRect(1280, 0, 1920, 1080)};
    // The rows fix the limits of the rule. With 48 px of the title bar's width on screen the
    // window stays, with 32 px it moves; 10 of the bar's 24 rows at the bottom edge are too few.
    // Each axis is corrected on its own: from (3000, 200) only x changes, to 939, and from (100,
    // 1749) only y, to 444.
    struct Case {
        const char* what;
        QList<QRect> screens;
        QPoint saved, expected;
    } cases[] = {
        {"inside the screen", one, {128, 198}, {128, 198}},
        {"the corner at the screen's origin", one, {0, 0}, {0, 0}},
        {"partly off the right, the title bar still graspable", one, {1280 - 48, 300}, {1232, 300}},
        {"partly off the left", one, {-250, 300}, {-250, 300}},
        {"on the second screen", two, {2000, 500}, {2000, 500}},
        {"a screen that shrank: 32 px left", one, {1248, 850}, {1280 - 341, 994 - 550}},
        {"right of every screen", one, {3000, 200}, {1280 - 341, 200}},
        {"below every screen", one, {100, 1749}, {100, 994 - 550}},
        {"the title bar above the screen", one, {100, -30}, {100, 0}},
        {"left of every screen", one, {-1000, 300}, {0, 300}},
        {"on a second screen that is unplugged", one, {2000, 500}, {1280 - 341, 994 - 550}},
        {"only the bottom edge's last pixels show", one, {100, 1024 - 10}, {100, 994 - 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReachablePosition(c.saved, frame, bar, c.screens, area), c.expected);
    }
}

} // namespace

namespace {

// Time is cut to whole seconds and not rounded: 3,723,999 ms is 3723 s, or 01:02:03. A negative
// time shows as zero. A megabyte is 1,000,000 bytes, rounded to one decimal: 1,234,567,890 bytes
// give 1234.6. The locale changes the decimal separator only, without grouping the thousands.
TEST(TakeClock, TimeAndSizeWithTheLocalesDecimalSeparator) {
    const struct {
        QLocale locale;
        std::int64_t ms;
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {QLocale::c(), 0, 44, "00:00:00  0.0 MB"},
        {QLocale(QLocale::German, QLocale::Germany), 12'345, 400'044, "00:00:12  0,4 MB"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 3'723'999, 1'234'567'890,
         "01:02:03  1234.6 MB"},
        {QLocale(QLocale::French, QLocale::France), -5, 126'400'000, "00:00:00  126,4 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TakeClockText(c.ms, c.bytes, c.locale), QString::fromUtf8(c.text)) << c.text;
}

// A count of zero leaves out its part completely, so a faultless take gives an empty text. Two
// blanks separate the parts when both are present, and one dropout is written in the singular.
TEST(TakeClock, ClippingAndDropoutsOnlyWhenThereAreAny) {
    const struct {
        std::uint64_t clipped, dropouts;
        const char *text, *spoken;
    } cases[] = {
        {0, 0, "", ""},
        {12, 0, "clipped 12×", "clipped 12 times"},
        {0, 1, "1 dropout", "1 dropout"},
        {1'234'567, 2, "clipped 1234567×  2 dropouts", "clipped 1234567 times  2 dropouts"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TakeTroubleText(c.clipped, c.dropouts), QString::fromUtf8(c.text)) << c.text;
        // The third argument selects the wording for a screen reader, which writes out "times" in
        // place of the multiplication sign; the dropouts read the same in both forms.
        EXPECT_EQ(TakeTroubleText(c.clipped, c.dropouts, true), QString::fromUtf8(c.spoken));
    }
}

} // namespace
