// The About window and its link.
#include "about/AboutWindow.h"
#include "about/Product.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Expected {
    QWidget* widget;
    QRect geometry;
    QString text;
};

template <typename T = QLabel> T* control(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

TEST(AboutWindow, LayoutAndTexts) {
    FakeShell shell;
    AboutWindow info(QString::fromLatin1(core::ProgramVersion), &shell);
    QLabel* banner = control(info, "banner");
    QLabel* link = control(info, "link");
    QLabel* icon = control(info, "icon");
    auto* ok = control<QPushButton>(info, "ok");
    EXPECT_EQ(info.windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(info.size(), QSize(375, 251));
    EXPECT_TRUE(info.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(info.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(info.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(info.isVisible()) << "created hidden";

    const Expected controls[] = {
        {banner, {64, 8, 257, 65}, product::BannerText},
        {control(info, "name"), {32, 80, 137, 17}, QStringLiteral("Phonoquillatix")},
        {control(info, "version"), {32, 104, 89, 18}, QString()},
        {control(info, "maker"), {32, 128, 121, 17}, product::AuthorName},
        {link, {32, 152, 131, 18}, link->text()}, // see AboutAddress
        {ok, {136, 200, 75, 25}, QStringLiteral("OK")},
    };
    for (const Expected& c : controls) {
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.text.toStdString();
        const auto* label = qobject_cast<QLabel*>(c.widget);
        const QString text = label ? label->text() : qobject_cast<QPushButton*>(c.widget)->text();
        EXPECT_EQ(text, c.text);
        // The maker's texts are product settings: whatever they become, they must fit their box.
        if (!c.text.isEmpty()) {
            const int room = c.widget->contentsRect().width();
            EXPECT_LE(QFontMetrics(c.widget->font()).horizontalAdvance(c.text), room)
                << c.text.toStdString() << " does not fit";
        }
    }
    EXPECT_EQ(info.linkAddress(), product::WebAddress);
    EXPECT_FALSE(link->text().isEmpty());

    const QFont bannerFont = banner->font();
    EXPECT_EQ(bannerFont.family(), QStringLiteral("Arial Black"));
    EXPECT_EQ(bannerFont.pixelSize(), 53);
    EXPECT_TRUE(bannerFont.bold() && bannerFont.italic());
    EXPECT_EQ(banner->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    for (const char* name : {"name", "maker", "version", "link"}) {
        const QLabel* l = control(info, name);
        EXPECT_EQ(l->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(l->font().pixelSize(), 15);
        EXPECT_TRUE(l->font().bold());
    }
    EXPECT_TRUE(link->font().underline());

    // The 43 x 56 icon fills the 49 x 65 box as far as it can without distortion.
    EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(49, 64));
    EXPECT_FALSE(icon->accessibleName().isEmpty());
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(ok->icon().isNull());
}

// The About window as the program has it: made the first time the About menu item is chosen,
// then shown again from it.
class AboutFromTheMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        window = env.makeWindow();
        window->setMakeAbout([this] {
            ++made;
            info = new AboutWindow(window->versionText(), &env.shell);
            return info.data();
        });
        window->show();
    }
    void TearDown() override {
        EXPECT_LE(made, 1) << "one About window for the program's life";
        delete info.data();
    }
    void about() { window->ClickMenu(ui(window).aboutAction); }
    QLabel* version() const { return info->findChild<QLabel*>(QStringLiteral("version")); }
    QPushButton* ok() const { return info->findChild<QPushButton*>(QStringLiteral("ok")); }

    TestEnvironment env;
    std::unique_ptr<MainWindow> window;
    QPointer<AboutWindow> info;
    int made = 0;
};

TEST_F(AboutFromTheMenu, ShowingAVisibleWindowDoesNotShowItAgain) {
    EXPECT_EQ(made, 0) << "made before it was asked for";
    about();
    ASSERT_TRUE(info->isVisible());
    EXPECT_EQ(version()->text(), QStringLiteral("V %1").arg(QLatin1String(core::ProgramVersion)));
    version()->setText(QStringLiteral("mark"));
    about();
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(version()->text(), QStringLiteral("mark")) << "shown again";
    EXPECT_TRUE(window->isVisible()) << "modeless: the main window stays";
}

TEST_F(AboutFromTheMenu, OkEnterEscapeAndTheCloseBoxOnlyHide) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"OK", [&] { QTest::mouseClick(ok(), Qt::LeftButton); }},
        {"Enter on the button", [&] { QTest::keyClick(ok(), Qt::Key_Return); }},
        {"Enter on the window", [&] { QTest::keyClick(info.data(), Qt::Key_Enter); }},
        {"Escape on the window", [&] { QTest::keyClick(info.data(), Qt::Key_Escape); }},
        {"Escape on the button", [&] { QTest::keyClick(ok(), Qt::Key_Escape); }},
        {"close box", [&] { info->close(); }},
    };
    for (const auto& [what, hideIt] : ways) {
        about();
        version()->setText(QStringLiteral("mark"));
        hideIt();
        ASSERT_TRUE(info) << what;
        EXPECT_FALSE(info->isVisible()) << what;
        about();
        EXPECT_EQ(version()->text(),
                  QStringLiteral("V %1").arg(QLatin1String(core::ProgramVersion)))
            << what;
        EXPECT_TRUE(info->isVisible()) << what;
        info->hide();
    }
    EXPECT_EQ(env.terminations, 0);
}

TEST_F(AboutFromTheMenu, ClosingItNeverEndsTheProgram) {
    // Even as the last window left open, inside the running message loop.
    window->hide();
    about();
    bool lastClosed = false;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, info, [&] { lastClosed = true; });
    QTimer::singleShot(0, info, [this] {
        info->close();
        QTimer::singleShot(100, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QApplication::exec(), 7) << "the loop ended when the window closed";
    EXPECT_FALSE(lastClosed);
    EXPECT_FALSE(info->isVisible());
}

// The link as the user sees it: blue, bold and underlined text in the middle of its box, a hand
// over it, and a click that hands the address to the desktop's opener.
TEST_F(AboutFromTheMenu, TheLinkIsShownAsALinkAndOpensTheAddress) {
    about();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info.data()));
    auto* link = info->findChild<QLabel*>(QStringLiteral("link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(link->isEnabled());

    // Its pixels, as drawn in the window: the text's are blue, none is the black of plain text.
    const QImage image = info->grab(link->geometry()).toImage();
    const auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 110 && c.green() < 110; };
    int left = image.width(), right = -1, blueCount = 0, darkCount = 0, widestRun = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            darkCount += c.lightness() < 100 && !blue(c);
            if (!blue(c)) {
                run = 0;
                continue;
            }
            ++blueCount;
            left = std::min(left, x);
            right = std::max(right, x);
            widestRun = std::max(widestRun, ++run);
        }
    }
    ASSERT_GT(blueCount, 0) << "no blue text";
    EXPECT_EQ(darkCount, 0) << "text drawn in another colour than blue";
    // Underlined: one unbroken blue line under the whole text (a glyph may reach a pixel or two
    // past the line's ends).
    EXPECT_GE(widestRun, right - left + 1 - 4);
    // Centred: as much room on either side.
    EXPECT_LE(std::abs(left - (image.width() - 1 - right)), 2) << left << " " << right;
    // Bold: the same text in the same font without bold is narrower.
    QFont thin = link->font();
    thin.setBold(false);
    EXPECT_GT(QFontMetrics(link->font()).horizontalAdvance(link->text()),
              QFontMetrics(thin).horizontalAdvance(link->text()));

    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(env.shell.calls.size(), 1u);
    EXPECT_EQ(env.shell.calls[0].kind, QStringLiteral("open"));
    EXPECT_EQ(env.shell.calls[0].target, product::WebAddress);
}

TEST(AboutAddress, AReservedAddressIsShownAsPlainTextThatTakesNoClick) {
    EXPECT_FALSE(WebAddressLeadsSomewhere(QString()));
    for (const char* address : {"https://pqx.invalid", "http://invalid/", "https://a.b.TEST/x",
                                "https://www.example", "https://", " "})
        EXPECT_FALSE(WebAddressLeadsSomewhere(QString::fromLatin1(address))) << address;
    // Web addresses, and the program's own documents by their name or as a file.
    for (const char* address : {"https://example.org/pqx", "http://invalid.org", "https://pqx.net",
                                "phonoquillatix.htm", "file:///usr/lib/phonoquillatix/x.htm"})
        EXPECT_TRUE(WebAddressLeadsSomewhere(QString::fromLatin1(address))) << address;

    // What the label shows of an address: a web address whole while it fits, otherwise cut at
    // its end; a document of the program's own by its name. The tooltip has what was left out.
    struct Case {
        QString address;
        bool link;
        QString shown;
    } cases[] = {
        {QStringLiteral("https://pqx.invalid"), false, QStringLiteral("https://pqx.invalid")},
        {QStringLiteral("https://a.org/p"), true, QStringLiteral("https://a.org/p")},
        {QStringLiteral("https://example.org/a/rather/long/address/pqx"), true, QString()}, // cut
        {QStringLiteral("phonoquillatix.htm"), true, QStringLiteral("phonoquillatix")},
        {QStringLiteral("file:///usr/lib/phonoquillatix/phonoquillatix.htm"), true,
         QStringLiteral("phonoquillatix")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        FakeShell shell;
        AboutWindow info(QStringLiteral("1"), &shell, nullptr, c.address);
        auto* label = info.findChild<QLabel*>(QStringLiteral("link"));
        ASSERT_TRUE(label);
        info.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
        if (c.shown.isNull()) {
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
            EXPECT_TRUE(c.address.startsWith(label->text().chopped(1)));
        } else {
            EXPECT_EQ(label->text(), c.shown);
        }
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                  label->contentsRect().width());
        EXPECT_EQ(label->toolTip(), label->text() == c.address ? QString() : c.address);
        EXPECT_EQ(label->font().underline(), c.link);
        EXPECT_EQ(label->cursor().shape(), c.link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == QColor(Qt::blue), c.link);
        EXPECT_EQ(info.linkAddress(), c.link ? c.address : QString());
        // Not clicks: another button, or a press that leaves the link before its release.
        QTest::mouseClick(label, Qt::RightButton);
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(170, 30));
        EXPECT_TRUE(shell.calls.empty());
        QTest::mouseClick(label, Qt::LeftButton);
        if (c.link) {
            ASSERT_EQ(shell.calls.size(), 1u);
            EXPECT_EQ(shell.calls[0].target, c.address);
        } else {
            EXPECT_TRUE(shell.calls.empty());
        }
    }
}

} // namespace
