#pragma once
// The About window: the program's name, version and icon, the maker and its web address.
#include "about/Product.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace platform {
class Shell;
}

// False for an address that cannot lead anywhere: empty, without a host, or in a domain
// reserved never to resolve (.invalid, .test, .example). A name without a scheme is a document
// in the program's folder, and leads there.
bool WebAddressLeadsSomewhere(const QString& address);

class AboutWindow : public QWidget {
    Q_OBJECT
  public:
    // Created once, hidden; shown modeless and only hidden again, never destroyed before the
    // end. The shell opens `webAddress` when its link is clicked. The controls are named for
    // finding them: "banner", "name", "version", "maker", "link", "icon", "ok".
    AboutWindow(const QString& versionText, platform::Shell* shell, QWidget* parent = nullptr,
                const QString& webAddress = product::WebAddress);

    // What a click on the link opens: empty when the address leads nowhere, and the label then
    // shows it as plain words that take no click, so nobody is sent to a page that cannot exist.
    QString linkAddress() const { return linkAddress_; }

  protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void showWebAddress(const QString& address);
    // Blue; a lighter blue on a dark ground, where plain blue cannot be read.
    void linkFollowsTheme();

    const QString versionText_;
    platform::Shell* shell_;
    QLabel* version_ = nullptr;
    QLabel* link_ = nullptr;
    QPushButton* ok_ = nullptr;
    QString linkAddress_;
    bool linkPressed_ = false;
    bool settingLinkPalette_ = false;
};
