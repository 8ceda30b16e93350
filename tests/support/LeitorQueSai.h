#pragma once
// A program of the build run as a launching system whose reader goes away: its standard
// output is a pipe of which the test reads the first bytes it asks for and then closes
// its end. SIGPIPE is at its default in the child and no signal is blocked, as a
// launching system leaves them.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace testing_support {

struct SaidaDoProcesso {
  int status = -1;   // as waitpid gives it: WIFEXITED, WIFSIGNALED
  QByteArray lidos;  // what the test read of standard output before it closed its end
  QString erros;     // standard error, unless it went into the same pipe
};

// `bytes` 0: the pipe is closed before the program writes anything. `errosNoMesmoCano`:
// standard error goes into the same pipe (and is then not returned); otherwise into a
// file of its own that is read back. Blocks until the program ends.
SaidaDoProcesso RodaComLeitorQueSai(const QString &programa, const QStringList &args, const QProcessEnvironment &env,
                                    std::size_t bytes, bool errosNoMesmoCano);

}  // namespace testing_support
