/*
 * Checks the two ways of writing a file against real temporary folders. createNewFile must refuse
 * a name that is already taken, whatever holds it, while writeFileAtomically must replace the name
 * in one step. The tests plant obstacles, vary the umask and poll from a second thread, then judge
 * by the contents, modes and folder listing left on disk.
 */
#include "base/NewFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/Error.h"

namespace {

// A file that cannot be opened yields a marker text, so it is not mistaken for an empty one.
QByteArray lido(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(não abre)");
}

mode_t modo(const QString &path) {
  // lstat reports on the name itself, so a symlink is not followed. The zeroed struct makes a
  // failed call give mode 0, which none of the expectations accept.
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

// A name planted in the folder before the worker writes: the worker refuses it, says
// which name, never blocks, and leaves the planted name and its target as they were.
struct Plantado {
  // Also becomes the suffix of the generated test's name, so it must be unique and hold only
  // letters, digits or underscores.
  const char *nome;
  void (*planta)(const QString &nome, const QString &alvo);
};

class PlantedName : public ::testing::TestWithParam<Plantado> {};

TEST_P(PlantedName, IsRefusedAndNothingOutsideChanges) {
  // The target lives in a second folder, so a write that followed the planted link would show up
  // outside the output folder.
  QTemporaryDir pasta, fora;
  const QString alvo = fora.filePath(QStringLiteral("de-root"));
  {
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("segredo\n");
  }
  ::chmod(QFile::encodeName(alvo).constData(), 0600);
  const QString nome = pasta.filePath(QStringLiteral("estoque-unidade1.csv"));
  GetParam().planta(nome, alvo);
  try {
    plat::FileDescriptor fd = plat::createNewFile(nome);
    plat::writeAll(fd.get(), "tabela;unidade\n", nome);
    // Reached only when neither call threw. FAIL records the failure and returns; it throws
    // nothing the handler below could catch.
    FAIL() << "a planted name was written";
  } catch (const plat::Error &e) {
    EXPECT_EQ(e.kind(), plat::ErrorKind::BadInput);
    // The message must carry the full path, so an operator knows which name to remove.
    EXPECT_NE(QString::fromUtf8(e.what()).indexOf(nome), -1) << e.what();
    EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("já existe")), -1) << e.what();
  }
  EXPECT_EQ(lido(alvo), QByteArray("segredo\n"));
  EXPECT_EQ(modo(alvo), 0600u);
}

// Each planter is a lambda without captures, which converts to the plain function pointer in
// Plantado. The dangling link points at a name that does not exist, a case where a mere existence
// check that follows links would report the name as free. The fifo has no reader, so a plain
// blocking open for writing would hang the test.
INSTANTIATE_TEST_SUITE_P(
    Table, PlantedName,
    ::testing::Values(Plantado{"Symlink", [](const QString &n, const QString &a) { QFile::link(a, n); }},
                      Plantado{"DanglingSymlink",
                               [](const QString &n, const QString &a) { QFile::link(a + QStringLiteral(".novo"), n); }},
                      Plantado{"Fifo", [](const QString &n,
                                          const QString &) { ::mkfifo(QFile::encodeName(n).constData(), 0666); }},
                      Plantado{"ExistingFile",
                               [](const QString &n, const QString &) {
                                 QFile f(n);
                                 f.open(QIODevice::WriteOnly);
                                 f.write("deixado\n");
                               }},
                      Plantado{"Folder", [](const QString &n, const QString &) { QDir().mkdir(n); }}),
    [](const ::testing::TestParamInfo<Plantado> &i) { return std::string(i.param.nome); });

// The mode is the one asked for, whatever the umask would make of it.
TEST(NewFile, ModeIsExplicitWhateverTheUmask) {
  QTemporaryDir pasta;
  // The two masks are the extremes: 0 removes nothing, while 077 would cut a requested 0640 down
  // to 0600. Names carry the mask in decimal, so 077 gives "m63.csv" and the rounds do not
  // collide.
  for (const mode_t mascara : {mode_t{0}, mode_t{077}}) {
    // The umask belongs to the whole process, so it is put back before the checks, and later tests
    // run under the original one.
    const mode_t antes = ::umask(mascara);
    const QString nome = pasta.filePath(QStringLiteral("m%1.csv").arg(mascara));
    { plat::FileDescriptor fd = plat::createNewFile(nome); }
    const QString atomico = pasta.filePath(QStringLiteral("a%1.prom").arg(mascara));
    plat::writeFileAtomically(atomico, "x 1\n");
    ::umask(antes);
    EXPECT_EQ(modo(nome), 0640u) << "umask " << mascara;
    EXPECT_EQ(modo(atomico), 0640u) << "umask " << mascara;
  }
}

// The parent folder is missing, so neither function can create anything; both must throw rather
// than create the folder or return quietly.
TEST(NewFile, AFolderThatCannotTakeTheFileIsAClearError) {
  QTemporaryDir pasta;
  const QString nome = pasta.filePath(QStringLiteral("nao-existe/x.csv"));
  EXPECT_THROW(plat::createNewFile(nome), plat::Error);
  EXPECT_THROW(plat::writeFileAtomically(nome, "x"), plat::Error);
}

// A planted symlink at the name a polled file replaces is replaced itself: its target
// is never written.
TEST(AtomicFile, ReplacesAPlantedSymlinkWithoutWritingItsTarget) {
  QTemporaryDir pasta, fora;
  const QString alvo = fora.filePath(QStringLiteral("de-root"));
  {
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("segredo\n");
  }
  const QString nome = pasta.filePath(QStringLiteral("urederer.prom"));
  ASSERT_TRUE(QFile::link(alvo, nome));
  plat::writeFileAtomically(nome, "novo\n");
  EXPECT_EQ(lido(alvo), QByteArray("segredo\n"));
  EXPECT_EQ(lido(nome), QByteArray("novo\n"));
  // Hidden entries are listed too, so a temporary file left beside the target would fail the test.
  EXPECT_EQ(QDir(pasta.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("urederer.prom")});
}

// A reader polling the file while it is rewritten many times sees only whole files.
TEST(AtomicFile, AReaderNeverSeesAPartialFile) {
  QTemporaryDir pasta;
  const QString nome = pasta.filePath(QStringLiteral("urederer.prom"));
  // The closing "# fim" line shows that a read reached the end. Each of the 2000 lines takes at
  // least 24 bytes, so a whole file is always above the 2000 * 20 bytes the reader demands.
  auto conteudo = [](int i) {
    QByteArray b;
    for (int l = 0; l < 2000; ++l)
      b += "urederer_linha{n=\"" + QByteArray::number(l) + "\"} " + QByteArray::number(i) + "\n";
    return b + "# fim\n";
  };
  // The first version is in place before the reader starts, so a failed open later means the name
  // vanished during a replacement.
  plat::writeFileAtomically(nome, conteudo(0));
  std::atomic<bool> fim{false};
  std::atomic<int> leituras{0}, partes{0};
  std::thread leitor([&] {
    while (!fim.load()) {
      const QByteArray b = lido(nome);
      ++leituras;
      // The marker text for a file that does not open lacks the ending, so a moment without the
      // file counts as a partial read as well.
      if (!b.endsWith("# fim\n") || b.size() < 2000 * 20) ++partes;
    }
  });
  for (int i = 1; i <= 200; ++i) plat::writeFileAtomically(nome, conteudo(i));
  fim.store(true);
  // Joining before the checks makes both counters final.
  leitor.join();
  // Without at least one read, the zero partial reads below would prove nothing.
  EXPECT_GT(leituras.load(), 0);
  EXPECT_EQ(partes.load(), 0);
}

}  // namespace
