#include "base/CharacterType.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

void useUtf8CharacterType() {
  const bool utf8 = std::setlocale(LC_ALL, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_ALL, "C");  // as a program starts; the application object sets it again
  if (utf8) return;
  // A locale the environment names and this machine lacks (LANG=pt_BR.UTF-8 without
  // the locales package) makes the application object's setlocale(LC_ALL, "") fail
  // whole and leave the process's locale as it was: that must have the UTF-8 character
  // type already.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (const char *all = std::getenv("LC_ALL"); all && *all) {
    const std::string value = all;
    for (const char *category : {"LC_NUMERIC", "LC_COLLATE", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                                 "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
      ::setenv(category, value.c_str(), 1);
    }
    ::unsetenv("LC_ALL");
  }
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace plat
