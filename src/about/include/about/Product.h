#pragma once
// The texts that name the maker, shown by the About window. Change them here only; the web
// address is a build setting.
#include "core/Version.h"

#include <QString>

namespace product {

// The banner across the top of the About window; it must fit 257 pixels in the banner font.
inline const QString BannerText = QStringLiteral("PQX");
// Shown on one line of 121 pixels.
inline const QString AuthorName = QStringLiteral("The PQX team");
// Shown on one line of 131 pixels (a longer one is shortened there, whole in its tooltip) and
// opened by the desktop's default handler. Set by the build (PQX_HOMEPAGE); a name without a
// scheme is a document in the program's folder, where the program runs.
inline const QString WebAddress = QString::fromUtf8(core::HomePage);

} // namespace product
