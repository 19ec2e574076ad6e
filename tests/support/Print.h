#pragma once
// How Qt values show in a failed expectation: as text, not as the bytes of the object.
#include <QPoint>
#include <QString>
#include <ostream>

void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QPoint& p, std::ostream* os);
