/*
 * Spawns a program with its standard output on a pipe, reads up to the requested number of bytes,
 * closes the reading end and collects the exit status. posix_spawn is used directly so that
 * descriptors, signal mask and signal defaults are set for the child alone.
 */
#include "support/LeitorQueSai.h"

#include <QFile>
#include <QTemporaryFile>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

SaidaDoProcesso RodaComLeitorQueSai(const QString &programa, const QStringList &args, const QProcessEnvironment &env,
                                    std::size_t bytes, bool errosNoMesmoCano) {
  SaidaDoProcesso r;
  QTemporaryFile erros;
  if (!erros.open()) return r;
  int cano[2];
  // O_CLOEXEC keeps both original ends out of the child. The copies made by dup2 lose the flag, so
  // just its standard streams reach the pipe.
  if (::pipe2(cano, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t arquivos;
  posix_spawn_file_actions_init(&arquivos);
  posix_spawn_file_actions_adddup2(&arquivos, cano[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&arquivos, errosNoMesmoCano ? cano[1] : erros.handle(), STDERR_FILENO);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t padrao, nenhum;
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  sigemptyset(&nenhum);
  posix_spawnattr_setsigdefault(&atributos, &padrao);
  posix_spawnattr_setsigmask(&atributos, &nenhum);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string caminho = (QStringLiteral(URE_BIN_DIR "/") + programa).toStdString();
  std::vector<std::string> argumentos{caminho}, ambiente;
  for (const QString &a : args) argumentos.push_back(a.toStdString());
  for (const QString &e : env.toStringList()) ambiente.push_back(e.toStdString());
  // The pointers are taken once both string vectors are complete: a later push_back could move the
  // strings and leave them dangling.
  std::vector<char *> argv, envp;
  for (std::string &a : argumentos) argv.push_back(a.data());
  for (std::string &e : ambiente) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  if (bytes == 0) ::close(cano[0]);  // gone before the program starts
  pid_t pid = -1;
  const int falha = posix_spawn(&pid, caminho.c_str(), &arquivos, &atributos, argv.data(), envp.data());
  ::close(cano[1]);
  posix_spawn_file_actions_destroy(&arquivos);
  posix_spawnattr_destroy(&atributos);
  if (bytes > 0) {
    char bloco[4096];
    while (falha == 0 && static_cast<std::size_t>(r.lidos.size()) < bytes) {
      const ssize_t n =
          ::read(cano[0], bloco, std::min(sizeof bloco, bytes - static_cast<std::size_t>(r.lidos.size())));
      if (n <= 0) break;
      r.lidos.append(bloco, static_cast<qsizetype>(n));
    }
    ::close(cano[0]);
  }
  if (falha != 0) return r;
  ::waitpid(pid, &r.status, 0);
  // Opened anew to read from the start: the child's writes moved the file offset that the
  // descriptor in erros shares.
  QFile lido(erros.fileName());
  if (!errosNoMesmoCano && lido.open(QIODevice::ReadOnly)) r.erros = QString::fromUtf8(lido.readAll());
  return r;
}

}  // namespace testing_support
