#pragma once
// The texts that name the maker, shown by the About window. Change them here only.
#include <QString>

namespace product {

// The banner across the top of the About window; it must fit 257 pixels in the banner font.
inline const QString BannerText = QStringLiteral("PQX");
// Shown on one line of 121 pixels.
inline const QString AuthorName = QStringLiteral("The PQX team");
// Shown on one line of 131 pixels and opened by the desktop's default handler.
inline const QString WebAddress = QStringLiteral("https://pqx.invalid");

} // namespace product
