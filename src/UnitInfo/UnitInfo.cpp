#include "UnitInfo/UnitInfo.h"

TFormInfo::TFormInfo(const QString&, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Info"));
}
