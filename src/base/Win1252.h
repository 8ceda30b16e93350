#pragma once
// Conversion between 16-bit text and Windows-1252 bytes, the character set of every
// database connection. Both directions cover the whole code page, 0x80..0x9F included.

#include <QString>
#include <string>
#include <string_view>

namespace plat {

// Characters that Windows-1252 cannot hold become '?', as the server would do.
std::string toWin1252(const QString &text);
QString fromWin1252(std::string_view bytes);

}  // namespace plat
