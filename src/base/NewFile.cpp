/*
 * Creates and writes files through POSIX calls and turns their failures into Errors that name the
 * path and the system's reason. FileDescriptor owns each open file, so a throw on the way still
 * closes it. writeFileAtomically sets the mode, writes, syncs and closes a temporary file before
 * the rename, and its local guard removes the temporary name unless that rename succeeded.
 */
#include "base/NewFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"

namespace plat {

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void refuse(ErrorKind kind, const QString &what, const QString &path, int error) {
  throw Error(kind, QStringLiteral("%1 %2: %3").arg(what, path, systemReason(error)).toStdString());
}

}  // namespace

// The result of this close is lost, so code that must know whether closing worked has to release
// the descriptor and close it itself.
FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
  // Without this test a self-move would close the file and keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor createNewFile(const QString &path, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  FileDescriptor fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == EEXIST) {
      throw Error(ErrorKind::BadInput,
                  QStringLiteral("o arquivo %1 não foi criado: o nome já existe na pasta (um arquivo, link ou fila "
                                 "deixado ali); nenhum arquivo existente é reaproveitado")
                      .arg(path)
                      .toStdString());
    }
    refuse(ErrorKind::BadInput, QStringLiteral("o arquivo não pôde ser criado:"), path, error);
  }
  // The umask may have narrowed (or a default ACL widened) what open() was given.
  if (::fchmod(fd.get(), mode) != 0) {
    // errno is saved before unlink can change it. The unlink removes the new file, which would
    // otherwise make the next attempt fail with EEXIST.
    const int error = errno;
    ::unlink(name.constData());
    refuse(ErrorKind::BadInput, QStringLiteral("o modo do arquivo não pôde ser definido:"), path, error);
  }
  return fd;
}

void writeAll(int fd, const QByteArray &bytes, const QString &path) {
  const char *at = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    // write may take only part of the bytes, so the position advances by what it reports. After
    // EINTR nothing was taken and the same range is tried again.
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse(ErrorKind::Internal, QStringLiteral("o arquivo não pôde ser escrito:"), path, errno);
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

void writeFileAtomically(const QString &path, const QByteArray &contents, mode_t mode) {
  const QFileInfo info(path);
  // The temporary shares the target's folder because rename cannot cross file systems. mkostemp
  // replaces the X's in place, so `model` then holds the real name.
  QByteArray model =
      QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  FileDescriptor fd(::mkostemp(model.data(), O_CLOEXEC));
  if (fd.get() < 0) refuse(ErrorKind::BadInput, QStringLiteral("o arquivo temporário de"), path, errno);
  const QString temporary = QFile::decodeName(model);
  // Covers each throw below; it refers to `model`, which therefore must not change from here on.
  struct Unlink {
    const QByteArray &name;
    bool keep = false;
    ~Unlink() {
      if (!keep) ::unlink(name.constData());
    }
  } unlink{model};
  if (::fchmod(fd.get(), mode) != 0) refuse(ErrorKind::Internal, QStringLiteral("o modo de"), temporary, errno);
  writeAll(fd.get(), contents, temporary);
  // Syncing before the rename keeps a crash from leaving the final name on contents that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) refuse(ErrorKind::Internal, QStringLiteral("o disco não confirmou"), temporary, errno);
  // Released first, so that the destructor does not close the same number again, which another
  // thread may have received by then.
  if (::close(fd.release()) != 0) refuse(ErrorKind::Internal, QStringLiteral("o fechamento de"), temporary, errno);
  if (::rename(model.constData(), QFile::encodeName(path).constData()) != 0) {
    refuse(ErrorKind::Internal, QStringLiteral("a troca do arquivo"), path, errno);
  }
  unlink.keep = true;
}

}  // namespace plat
