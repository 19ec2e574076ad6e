// Every message the status bar shows can be read whole the moment it is set, while a take's
// clock runs and beside the longest server name; a screen reader gets the whole text.
#include "support/Takes.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Whether the text's last line, as drawn, has ink in it: a grab of the window where it should be.
bool inkIn(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                return true;
    return false;
}

TEST(StatusBar, EveryMessageIsWholeBesideTheClockAndTheLongestServerName) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    env.scripted->product = QStringLiteral("PulseAudio (on PipeWire 0.3.65)");
    auto w = takeWindow(env);
    w->show();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    // The widest clock a take shows.
    env.scripted->recorders.back()->bytes = 3'000'000'000ull;
    env.scripted->recorders.back()->clipped = 123'456'789;
    env.scripted->recorders.back()->lost = 99;
    ClockTick(*w);
    StatusBar* bar = ui(w).statusLine;
    ASSERT_EQ(bar->panelText(), env.scripted->product);

    const QString longPath =
        env.folder() + QStringLiteral("/a folder with a long name/and another one inside it/"
                                      "the_take_of_the_afternoon_rehearsal_2026.wav");
    const QString messages[] = {
        QStringLiteral("Quorvax record"),
        QStringLiteral("Error : File is in use !"),
        QStringLiteral("Error : The recording file was removed; the sound is kept and written "
                       "again under its name once its folder exists."),
        QStringLiteral("Error : The file name is a symbolic link; a recording never follows one. "
                       "Nothing was written."),
        QStringLiteral("A recording note was dropped: ") + longPath +
            QStringLiteral(" is no longer the file that was recorded; it was left as it is"),
        QStringLiteral("Remote commands are off: cannot listen on ") + env.folder() +
            QStringLiteral("/TFormQuorvax: another kind of file has that name; it is left as it "
                           "is"),
    };
    for (const QString& text : messages) {
        SCOPED_TRACE(text.toStdString());
        bar->setMessage(text);
        // The layouts the new text asked for, before they are measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QLabel* message = bar->messageLabel();
        const QFontMetrics fm(message->font());
        const QRect at(message->mapTo(w.get(), QPoint()), message->size());
        const QRect clockAt(bar->clockLabel()->mapTo(w.get(), QPoint()), bar->clockLabel()->size());
        EXPECT_TRUE(w->rect().contains(at)) << "the message reaches out of the window";
        EXPECT_FALSE(at.intersects(clockAt)) << "the clock covers the message";
        for (QLabel* other : bar->findChildren<QLabel*>()) {
            if (other == message)
                continue;
            EXPECT_FALSE(at.intersects(QRect(other->mapTo(w.get(), QPoint()), other->size())));
            if (other->wordWrap()) {
                EXPECT_LE(other->heightForWidth(other->width()), other->height())
                    << other->text().toStdString() << " is cut";
            } else {
                EXPECT_LE(fm.horizontalAdvance(other->text()), other->contentsRect().width())
                    << other->text().toStdString() << " is cut";
            }
        }
        if (message->wordWrap()) {
            EXPECT_LE(message->heightForWidth(message->width()), message->height());
        } else {
            EXPECT_LE(fm.horizontalAdvance(text), message->contentsRect().width());
        }
        // Its last line is drawn inside the window.
        const QImage shot = w->grab().toImage();
        const QRect lastLine(at.left(), at.bottom() - fm.height() + 1, at.width(), fm.height());
        EXPECT_TRUE(inkIn(shot, lastLine)) << "nothing drawn where the message ends";
        if (const QByteArray dir = qgetenv("PQX_STATUS_SCREENSHOTS"); !dir.isEmpty())
            shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/%1.png").arg(text.size()));

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(message);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), text);
        EXPECT_EQ(a->text(QAccessible::Description), text);
        EXPECT_EQ(bar->message(), text);
    }
    // Without the clock a short message fits beside the panel, and the long one's room is given
    // back.
    const QSize withLongMessage = w->size();
    w->Click(ui(w).stopButton);
    bar->setMessage(QStringLiteral("Quorvax stop"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(bar->messageLabel()->y(), 0);
    EXPECT_LT(w->height(), withLongMessage.height());
    EXPECT_EQ(bar->parentWidget()->height(), 501) << "the client area kept the room";
}

} // namespace

namespace {

// A take beside the longest server name: the window keeps its height, the clock and a short
// message share the first line, and the name is shortened there but whole for the pointer and
// for a screen reader.
TEST(StatusBar, ATakeBesideALongServerNameKeepsTheWindowsHeight) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    env.scripted->product = QStringLiteral("PulseAudio (on PipeWire 0.3.65) 15.0.0");
    auto w = takeWindow(env);
    w->show();
    StatusBar* bar = ui(w).statusLine;
    bar->setMessage(QStringLiteral("Quorvax record"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int before = w->height();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    // An hour's take, on a disk with room for many more.
    env.scripted->recorders.back()->bytes = 635'040'000ull;
    ClockTick(*w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(bar->clock().isEmpty());
    EXPECT_EQ(w->height(), before) << "the take made the window taller";

    QLabel* panel = nullptr;
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->accessibleName() == QStringLiteral("Mixer"))
            panel = label;
    ASSERT_NE(panel, nullptr);
    QLabel* message = bar->messageLabel();
    QLabel* clock = bar->clockLabel();
    const QFontMetrics fm(message->font());
    for (QLabel* label : {panel, message, clock}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->y(), 0);
        EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width());
        for (QLabel* other : {panel, message, clock})
            EXPECT_TRUE(other == label || !label->geometry().intersects(other->geometry()));
    }
    EXPECT_EQ(message->text(), QStringLiteral("Quorvax record"));
    EXPECT_NE(panel->text(), env.scripted->product);
    EXPECT_EQ(panel->toolTip(), env.scripted->product);
    EXPECT_EQ(panel->accessibleDescription(), env.scripted->product);
    EXPECT_EQ(bar->panelText(), env.scripted->product);

    // After the take the name is whole again.
    w->Click(ui(w).stopButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(panel->text(), env.scripted->product);
    EXPECT_TRUE(panel->toolTip().isEmpty());
}

// The take clock moves to the next second on the blink's tick nearest to it, not a tick later.
TEST(StatusBar, TheTakeClockReadsTheSecondsGone) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = takeWindow(env);
    w->show();
    QElapsedTimer since;
    since.start();
    w->Click(ui(w).recordButton);
    ASSERT_TRUE(ui(w).stopButton->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return ui(w).statusLine->clock().startsWith("00:00:01"); }, 3000));
    // The ticks are half a second apart.
    EXPECT_GE(since.elapsed(), 500);
    EXPECT_LT(since.elapsed(), 1450) << "the clock read a second short";
    w->Click(ui(w).stopButton);
}

// The clock keeps its place while its digits change, and always has room for them; a longer
// clock (the hours left gain a digit, a clip is counted) gets more.
TEST(StatusBar, TheClockHoldsStillWhileItsDigitsChangeAndFitsThem) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = takeWindow(env);
    w->show();
    StatusBar* bar = ui(w).statusLine;
    QLabel* clock = bar->clockLabel();
    const auto room = [&](const QString& text) {
        bar->setClock(text);
        const int needs = clock->fontMetrics().horizontalAdvance(text) +
                          clock->contentsMargins().left() + clock->contentsMargins().right();
        EXPECT_GE(clock->width(), needs) << text.toStdString() << " is cut";
        EXPECT_EQ(clock->geometry().right(), bar->width() - 1) << text.toStdString();
        return clock->width();
    };
    const int first = room(QStringLiteral("00:00:01  0.1 MB  9 h 59 min left"));
    for (const char* text :
         {"00:00:07  1.4 MB  9 h 58 min left", "00:11:11  8.8 MB  1 h 11 min left",
          "08:59:48  4.0 MB  0 h 44 min left"})
        EXPECT_EQ(room(QString::fromLatin1(text)), first) << text << ": the clock moved";
    EXPECT_GT(room(QStringLiteral("00:00:01  0.1 MB  99 h 59 min left  clipped 3×")), first);
    bar->setClock(QString());
}

} // namespace
