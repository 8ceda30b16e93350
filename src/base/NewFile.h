#pragma once
// Files the worker writes into folders another account may write too (the changes
// folder, reports, metrics). A name there may have been planted: a symlink to a file of
// root's, a FIFO that blocks whoever opens it, a file left for the worker to append to.
//
// createNewFile makes a new regular file and nothing else: O_CREAT | O_EXCL refuses any
// existing name (a symlink is never followed, a FIFO or device never opened, so the
// call never blocks), and the mode is set to `mode` whatever the umask. Every failure is
// a plat::Error(BadInput) that names the path and the reason, raised before anything is
// written.
//
// writeFileAtomically is for files other programs poll: the contents go to a new
// temporary name in the same folder, are flushed to the disk, and the temporary is
// renamed over `path`, so a reader sees the old file or the new one, never a part.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace plat {

// An open file descriptor, closed by the destructor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
  FileDescriptor &operator=(FileDescriptor &&other) noexcept;
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Creates `path` as a new regular file open for writing, with `mode`. Throws
// plat::Error(BadInput) when the name exists (whatever it is) or cannot be created.
FileDescriptor createNewFile(const QString &path, mode_t mode = 0640);

// Writes all of `bytes` to `fd`, retrying short writes. Throws plat::Error(Internal)
// naming `path` when the system refuses.
void writeAll(int fd, const QByteArray &bytes, const QString &path);

// Replaces `path` with `contents`, atomically, with `mode`. Throws plat::Error (BadInput
// when the folder cannot take the file, Internal when the write fails); `path` is then
// left as it was.
void writeFileAtomically(const QString &path, const QByteArray &contents, mode_t mode = 0640);

}  // namespace plat
