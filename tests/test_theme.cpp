// The window in a light and a dark theme: the group boxes keep their own colours, and every text
// drawn on them stays readable (WCAG contrast of at least 4.5:1), measured on the drawn pixels.
#include "about/AboutWindow.h"
#include "support/TestWindow.h"
#include "window/Contrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

struct Sample {
    QColor background; // the commonest colour of the area
    double text = 1.0; // the strongest pixel's contrast against it
};

Sample sample(const QImage& box, QRect area) {
    area = area.intersected(box.rect());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[box.pixel(x, y)];
    Sample s;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most)
            most = n, s.background = QColor::fromRgb(rgb);
    for (const auto& [rgb, n] : counts)
        s.text = std::max(s.text, ContrastRatio(QColor::fromRgb(rgb), s.background));
    return s;
}

// The text of `area` is drawn on the box's colour (or the frame's faint shade of it) and reads
// at least 4.5:1 against it.
void expectReadable(const QImage& box, QRect area, QColor colour, const QString& what) {
    const Sample s = sample(box, area);
    EXPECT_LT(ContrastRatio(s.background, colour), 1.1)
        << what.toStdString() << " not on the box colour";
    EXPECT_GE(s.text, 4.5) << what.toStdString();
}

QPalette darkPalette() {
    QPalette p;
    const QColor dark(0x30, 0x30, 0x30), darker(0x20, 0x20, 0x20), light(0xe0, 0xe0, 0xe0);
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        p.setColor(role, dark);
    p.setColor(QPalette::Base, darker);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                      QPalette::BrightText, QPalette::ToolTipText})
        p.setColor(role, light);
    p.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xa0));
    return p;
}

struct PaletteScope {
    explicit PaletteScope(const QPalette& p) : old(QApplication::palette()) {
        QApplication::setPalette(p);
    }
    ~PaletteScope() { QApplication::setPalette(old); }
    QPalette old;
};

// Runs `check` on a shown window made in the light theme, then on one made in the dark theme.
void inEachTheme(const std::function<void(MainWindow&)>& check) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark theme" : "light theme");
        PaletteScope scope(dark ? darkPalette() : QApplication::style()->standardPalette());
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        auto w = env.makeWindow();
        w->show();
        check(*w);
        w->close();
    }
}

TEST(Theme, TextOnTheFixedColoursIsReadableInLightAndDarkThemes) {
    inEachTheme([](MainWindow& window) {
        MainWindow* w = &window;

        struct Box {
            QGroupBox* box;
            QColor colour;
        } boxes[] = {
            {ui(w).targetGroup, QColor(166, 202, 240)}, {ui(w).sourceGroup, QColor(192, 220, 192)},
            {ui(w).formatGroup, QColor(192, 192, 192)}, {ui(w).recordGroup, QColor(224, 255, 255)},
            {ui(w).replayGroup, QColor(192, 220, 192)},
        };
        for (const Box& b : boxes) {
            SCOPED_TRACE(b.box->title().toStdString());
            EXPECT_EQ(b.box->palette().color(QPalette::Window), b.colour) << "the colour stays";
            const QImage image = b.box->grab().toImage();
            const int captionWidth = b.box->fontMetrics().horizontalAdvance(b.box->title());
            const QRect caption(0, 0, captionWidth + 16, b.box->fontMetrics().height() + 2);
            expectReadable(image, caption, b.colour, QStringLiteral("caption"));

            for (QObject* child : b.box->children()) {
                QRect area;
                QString what;
                if (auto* label = qobject_cast<QLabel*>(child); label && label->isVisible()) {
                    area = label->geometry();
                    what = label->text();
                } else if (auto* check = qobject_cast<QCheckBox*>(child)) {
                    QStyleOptionButton opt;
                    opt.initFrom(check);
                    opt.text = check->text();
                    area = check->style()
                               ->subElementRect(QStyle::SE_CheckBoxContents, &opt, check)
                               .translated(check->pos());
                    what = check->text();
                } else {
                    continue;
                }
                expectReadable(image, area, b.colour, what);
            }
        }
    });
}

// Inside a button's rounded edge, where the ground under it does not show.
QImage insideEdge(const QImage& image) {
    return image.copy(image.rect().adjusted(3, 3, -3, -3)).convertToFormat(QImage::Format_ARGB32);
}

// A button as a plain button with its caption, glyph, font, colours and state paints itself.
QImage asItPaintsItself(const QPushButton* button) {
    QPushButton twin(button->icon(), button->text(), button->parentWidget());
    twin.setGeometry(button->geometry());
    twin.setFont(button->font());
    twin.setPalette(button->palette());
    twin.setIconSize(button->iconSize());
    twin.setEnabled(button->isEnabled());
    return twin.grab().toImage();
}

// The buttons draw themselves from pictures of their looks: each picture is the button as it
// paints itself, at rest and during a take (other buttons enabled and disabled), in both
// themes.
TEST(Theme, EveryButtonIsDrawnAsItPaintsItself) {
    inEachTheme([](MainWindow& window) {
        MainWindow* w = &window;
        for (const bool recording : {false, true, false}) {
            SCOPED_TRACE(recording ? "during a take" : "at rest");
            if (recording) {
                w->Click(ui(w).recordButton);
            } else if (ui(w).stopButton->isEnabled()) {
                ASSERT_TRUE(ClickStopAndWait(*w));
            }
            ASSERT_EQ(ui(w).stopButton->isEnabled(), recording);
            for (QPushButton* b : w->findChildren<QPushButton*>()) {
                if (!b->isVisible())
                    continue;
                SCOPED_TRACE(b->text().toStdString());
                // Twice: the first drawing makes the picture, the second is drawn from it.
                for (int round = 0; round < 2; ++round)
                    EXPECT_EQ(insideEdge(b->grab().toImage()), insideEdge(asItPaintsItself(b)));
            }
        }
    });
}

// The blinking RECORD button's two looks follow a theme changed during a take at once, as a
// window made in that theme draws them.
TEST(Theme, TheBlinkingRecordButtonFollowsAThemeChangedDuringATake) {
    struct Looks {
        QImage shown, hidden;
    };
    // The button's two looks in turn (a tick of the blink hides the caption, the next shows it),
    // each drawn twice: first made, then from the picture kept.
    const auto looks = [](MainWindow& w) {
        Looks l;
        for (int round = 0; round < 2; ++round) {
            l.shown = ui(w).recordButton->grab().toImage();
            BlinkTick(w);
            l.hidden = ui(w).recordButton->grab().toImage();
            BlinkTick(w);
        }
        return l;
    };

    Looks light, changed, made;
    {
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        auto w = env.makeWindow();
        w->show();
        w->Click(ui(w).recordButton);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        light = looks(*w);
        PaletteScope scope(darkPalette());
        QApplication::processEvents(); // where a new theme reaches the widgets
        changed = looks(*w);
        w->close();
    }
    {
        PaletteScope scope(darkPalette());
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        auto w = env.makeWindow();
        w->show();
        w->Click(ui(w).recordButton);
        made = looks(*w);
        w->close();
    }
    EXPECT_NE(light.shown, made.shown) << "the themes look alike: nothing is tested";
    EXPECT_NE(light.hidden, made.hidden) << "the themes look alike: nothing is tested";
    EXPECT_NE(made.shown, made.hidden) << "the caption does not blink";
    EXPECT_EQ(changed.shown, made.shown) << "the caption shown keeps the old theme";
    EXPECT_EQ(changed.hidden, made.hidden) << "the caption hidden keeps the old theme";
}

// The About window's link is blue and reads on its window's ground in either theme, also
// when the theme changes while it is open.
TEST(Theme, TheAboutLinkIsBlueAndReadableInLightAndDarkThemes) {
    const auto check = [](AboutWindow& info) {
        const QImage image =
            info.grab(info.findChild<QLabel*>(QStringLiteral("link"))->geometry()).toImage();
        const Sample s = sample(image, image.rect());
        EXPECT_LT(ContrastRatio(s.background, info.palette().color(QPalette::Window)), 1.1)
            << "not on the window's ground";
        EXPECT_GE(s.text, 4.5);
        // The strongest pixel is the text's own, and blue.
        QColor strongest = s.background;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (ContrastRatio(image.pixelColor(x, y), s.background) >
                    ContrastRatio(strongest, s.background))
                    strongest = image.pixelColor(x, y);
        EXPECT_GT(strongest.blue(), strongest.red() + 60) << strongest.name().toStdString();
        EXPECT_GT(strongest.blue(), strongest.green() + 40) << strongest.name().toStdString();
    };
    FakeShell shell;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "made dark" : "made light");
        PaletteScope scope(dark ? darkPalette() : QApplication::style()->standardPalette());
        AboutWindow info(QStringLiteral("1"), &shell);
        info.show();
        check(info);
        if (!dark) {
            SCOPED_TRACE("turned dark while open");
            PaletteScope darker(darkPalette());
            QApplication::processEvents();
            check(info);
        }
    }
}

// Where the glyph's opaque pixels are found, all of them, in the drawn button; an empty
// rectangle when they are nowhere.
QRect findPicture(const QImage& button, const QImage& glyph) {
    for (int top = 0; top + glyph.height() <= button.height(); ++top)
        for (int left = 0; left + glyph.width() <= button.width(); ++left) {
            bool all = true;
            for (int y = 0; all && y < glyph.height(); ++y)
                for (int x = 0; all && x < glyph.width(); ++x) {
                    const QRgb g = glyph.pixel(x, y);
                    all = qAlpha(g) < 255 || button.pixel(left + x, top + y) == g;
                }
            if (all)
                return {left, top, glyph.width(), glyph.height()};
        }
    return {};
}

// The blink, as drawn: the caption turns from red to the button's face and back; the glyph stays
// where it is, and nothing else of the button changes.
TEST(Theme, TheBlinkChangesTheCaptionsColourAndKeepsTheGlyph) {
    inEachTheme([](MainWindow& window) {
        MainWindow* w = &window;
        QPushButton* record = ui(w).recordButton;
        w->Click(record);
        ASSERT_TRUE(ui(w).stopButton->isEnabled());
        const QImage glyph = record->icon()
                                 .pixmap(record->iconSize(), record->devicePixelRatioF())
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        const auto drawn = [&] {
            return record->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        };
        // The caption's pure red; the glyph's own red is darker.
        const auto captionPixels = [](const QImage& image, QRect outside) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n +=
                        !outside.contains(x, y) && c.red() > 230 && c.green() < 80 && c.blue() < 80;
                }
            return n;
        };

        drawn(); // the first drawing after the style's polish is the button's own
        const QImage shown = drawn();
        BlinkTick(*w);
        const QImage hidden = drawn();
        BlinkTick(*w);
        const QImage shownAgain = drawn();

        const QRect at = findPicture(shown, glyph);
        ASSERT_FALSE(at.isEmpty()) << "no glyph while the caption shows";
        EXPECT_EQ(findPicture(hidden, glyph), at) << "the glyph went with the caption";
        EXPECT_GT(captionPixels(shown, at), 20) << "no red caption";
        EXPECT_EQ(captionPixels(hidden, at), 0) << "the caption did not vanish";
        EXPECT_EQ(shownAgain, shown);
        // What changed is the caption alone, right of the glyph, and it is gone into the face.
        const QColor face = record->palette().color(QPalette::Button);
        int worst = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == hidden.pixel(x, y))
                    continue;
                EXPECT_GT(x, at.right()) << x << "," << y;
                const QColor c = hidden.pixelColor(x, y);
                worst = std::max({worst, std::abs(c.red() - face.red()),
                                  std::abs(c.green() - face.green()),
                                  std::abs(c.blue() - face.blue())});
            }
        EXPECT_LE(worst, 48) << "the hidden caption stands out of the face";
    });
}

} // namespace
