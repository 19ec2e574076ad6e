#pragma once
#include <QWidget>

// The About window.
class TFormInfo : public QWidget {
    Q_OBJECT
public:
    explicit TFormInfo(const QString& versionText, QWidget* parent = nullptr);
};
