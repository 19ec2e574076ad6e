#pragma once
// The About window: the program's name, version and icon, the maker and its web address.
#include <QWidget>

class QLabel;
class QPushButton;
class TLabelUrl;

namespace platform {
class Shell;
}

// False for an address that cannot lead anywhere: empty, without a host, or in a domain
// reserved never to resolve (.invalid, .test, .example). A name without a scheme is a document
// in the program's folder, and leads there.
bool WebAddressLeadsSomewhere(const QString& address);
// Shows the maker's address on the link label: a link that opens it when it leads somewhere,
// otherwise the same text as plain words that take no click, so nobody is sent to a page that
// cannot exist.
void ShowWebAddress(TLabelUrl* label, const QString& address);

class TFormInfo : public QWidget {
    Q_OBJECT
  public:
    // Created once, hidden; shown modeless and only hidden again, never destroyed before the
    // end. The shell opens the web address.
    TFormInfo(const QString& versionText, platform::Shell* shell, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QLabel* Label4 = nullptr;
    TLabelUrl* LabelUrl3 = nullptr;

    void BitBtn1Click(QObject* Sender);
    void FormShow(QObject* Sender);

  protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    const QString versionText_;
};
