// The About window and the link label.
#include "LabelUrl/LabelUrl.h"
#include "UnitInfo/Product.h"
#include "UnitInfo/UnitInfo.h"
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

TEST(AboutWindow, LayoutAndTexts) {
    FakeShell shell;
    TFormInfo info(QString::fromLatin1(core::ProgramVersion), &shell);
    EXPECT_EQ(info.windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(info.size(), QSize(375, 251));
    EXPECT_TRUE(info.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(info.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(info.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(info.isVisible()) << "created hidden";

    const Expected controls[] = {
        {info.Panel1, {64, 8, 257, 65}, product::BannerText},
        {info.Label1, {32, 80, 137, 17}, QStringLiteral("Phonoquillatix")},
        {info.Label4, {32, 104, 89, 18}, QString()},
        {info.Label2, {32, 128, 121, 17}, product::AuthorName},
        {info.LabelUrl3, {32, 152, 131, 18}, product::WebAddress},
        {info.BitBtn1, {136, 200, 75, 25}, QStringLiteral("OK")},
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
    EXPECT_EQ(info.LabelUrl3->Url(),
              WebAddressLeadsSomewhere(product::WebAddress) ? product::WebAddress : QString());

    const QFont banner = info.Panel1->font();
    EXPECT_EQ(banner.family(), QStringLiteral("Arial Black"));
    EXPECT_EQ(banner.pixelSize(), 53);
    EXPECT_TRUE(banner.bold() && banner.italic());
    EXPECT_EQ(info.Panel1->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    for (QLabel* l :
         {info.Label1, info.Label2, info.Label4, static_cast<QLabel*>(info.LabelUrl3)}) {
        EXPECT_EQ(l->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(l->font().pixelSize(), 15);
        EXPECT_TRUE(l->font().bold());
    }
    EXPECT_EQ(info.LabelUrl3->font().underline(), WebAddressLeadsSomewhere(product::WebAddress));

    // The 43 x 56 icon fills the 49 x 65 box as far as it can without distortion.
    const QPixmap icon = info.Image1->pixmap();
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(49, 64));
    EXPECT_FALSE(info.Image1->accessibleName().isEmpty());
    EXPECT_TRUE(info.BitBtn1->isDefault());
    EXPECT_FALSE(info.BitBtn1->icon().isNull());
}

// The About window as the program has it: made the first time the About menu item is chosen,
// then shown again from it.
class AboutFromTheMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        window = env.makeWindow();
        window->MakeFormInfo = [this] {
            ++made;
            info = new TFormInfo(window->VersionText, &env.shell);
            return info.data();
        };
        window->show();
    }
    void TearDown() override {
        EXPECT_LE(made, 1) << "one About window for the program's life";
        delete info.data();
    }
    void about() { window->ClickMenu(window->MenuInfo); }

    TestEnvironment env;
    std::unique_ptr<TFormQuorvax> window;
    QPointer<TFormInfo> info;
    int made = 0;
};

TEST_F(AboutFromTheMenu, ShowingAVisibleWindowDoesNotShowItAgain) {
    EXPECT_EQ(made, 0) << "made before it was asked for";
    about();
    ASSERT_TRUE(info->isVisible());
    EXPECT_EQ(info->Label4->text(),
              QStringLiteral("V %1").arg(QLatin1String(core::ProgramVersion)));
    info->Label4->setText(QStringLiteral("mark"));
    about();
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->Label4->text(), QStringLiteral("mark")) << "shown again";
    EXPECT_TRUE(window->isVisible()) << "modeless: the main window stays";
}

TEST_F(AboutFromTheMenu, OkEnterEscapeAndTheCloseBoxOnlyHide) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"OK", [&] { QTest::mouseClick(info->BitBtn1, Qt::LeftButton); }},
        {"Enter on the button", [&] { QTest::keyClick(info->BitBtn1, Qt::Key_Return); }},
        {"Enter on the window", [&] { QTest::keyClick(info.data(), Qt::Key_Enter); }},
        {"Escape on the window", [&] { QTest::keyClick(info.data(), Qt::Key_Escape); }},
        {"Escape on the button", [&] { QTest::keyClick(info->BitBtn1, Qt::Key_Escape); }},
        {"close box", [&] { info->close(); }},
    };
    for (const auto& [what, hideIt] : ways) {
        about();
        info->Label4->setText(QStringLiteral("mark"));
        hideIt();
        ASSERT_TRUE(info) << what;
        EXPECT_FALSE(info->isVisible()) << what;
        about();
        EXPECT_EQ(info->Label4->text(),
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

TEST_F(AboutFromTheMenu, TheLinkOpensTheMakersAddressOnlyWhenItLeadsSomewhere) {
    about();
    QTest::mouseClick(info->LabelUrl3, Qt::LeftButton);
    if (!WebAddressLeadsSomewhere(product::WebAddress)) {
        EXPECT_TRUE(env.shell.calls.empty()) << "a placeholder address is never opened";
        return;
    }
    ASSERT_EQ(env.shell.calls.size(), 1u);
    EXPECT_EQ(env.shell.calls[0].kind, QStringLiteral("open"));
    EXPECT_EQ(env.shell.calls[0].target, product::WebAddress);
}

TEST(AboutAddress, AReservedAddressIsShownAsPlainTextThatTakesNoClick) {
    EXPECT_FALSE(WebAddressLeadsSomewhere(QString()));
    for (const char* address : {"https://pqx.invalid", "http://invalid/", "https://a.b.TEST/x",
                                "https://www.example", "not an address"})
        EXPECT_FALSE(WebAddressLeadsSomewhere(QString::fromLatin1(address))) << address;
    for (const char* address : {"https://example.org/pqx", "http://invalid.org", "https://pqx.net"})
        EXPECT_TRUE(WebAddressLeadsSomewhere(QString::fromLatin1(address))) << address;

    struct Case {
        QString address;
        bool link;
    } cases[] = {{QStringLiteral("https://pqx.invalid"), false},
                 {QStringLiteral("https://example.org/pqx"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QWidget parent;
        FakeShell shell;
        auto* label = new TLabelUrl(&parent, &shell);
        label->resize(200, 20);
        ShowWebAddress(label, c.address);
        parent.show();
        EXPECT_EQ(label->text(), c.address);
        EXPECT_EQ(label->font().underline(), c.link);
        EXPECT_EQ(label->cursor().shape(), c.link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == QColor(Qt::blue), c.link);
        QTest::mouseClick(label, Qt::LeftButton);
        if (c.link) {
            ASSERT_EQ(shell.calls.size(), 1u);
            EXPECT_EQ(shell.calls[0].target, c.address);
        } else {
            EXPECT_TRUE(shell.calls.empty());
        }
    }
}

// --- Link label ----------------------------------------------------------------------------

TEST(LabelUrl, CreatedInCode) {
    QWidget parent;
    QFont loud = parent.font();
    loud.setBold(true);
    loud.setItalic(true);
    loud.setStrikeOut(true);
    parent.setFont(loud);
    FakeShell shell;
    TLabelUrl label(&parent, &shell);
    EXPECT_EQ(label.text(), QStringLiteral("Http://"));
    EXPECT_EQ(label.Url(), QString());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(label.font().underline());
    EXPECT_FALSE(label.font().bold() || label.font().italic() || label.font().strikeOut())
        << "underlined only, whatever the parent's style";
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);

    // Nothing set: the click still asks to open the empty address.
    label.Click();
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].target, QString());
}

TEST(LabelUrl, ClickRunsOnClickThenOpensThenReportsTheLink) {
    QWidget parent;
    parent.resize(200, 50);
    QStringList order;
    class RecordingShell : public FakeShell {
      public:
        QStringList* order = nullptr;
        void openDocument(const QString& n) override {
            FakeShell::openDocument(n);
            *order << "open " + n;
        }
    } shell;
    shell.order = &order;
    TLabelUrl label(&parent, &shell);
    label.setGeometry(0, 0, 150, 20);
    label.OnClick = [&](QObject* sender) {
        order << QStringLiteral("OnClick");
        EXPECT_EQ(sender, &label);
    };
    label.OnUrlClick = [&](QObject* sender) {
        order << QStringLiteral("OnUrlClick");
        EXPECT_EQ(sender, &label);
    };
    label.setUrl(QStringLiteral("https://example.invalid/a"));
    EXPECT_EQ(label.text(), QStringLiteral("https://example.invalid/a"));
    label.setText(QStringLiteral("Something else")); // the caption alone: the address stays
    parent.show();

    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(order, (QStringList{"OnClick", "open https://example.invalid/a", "OnUrlClick"}));

    // Not clicks: another button, or a press that leaves the label before its release.
    order.clear();
    QTest::mouseClick(&label, Qt::RightButton);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(170, 30));
    EXPECT_EQ(order, QStringList());
}

} // namespace
