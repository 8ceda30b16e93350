/*
 * Checks the small helpers of the runner one by one: rounding to a number of decimals, choosing
 * between two values, measuring the process's memory and quoting text for a shell. The rounding
 * cases come from a table, and the rest call the helper directly. The quoting test starts a real
 * bash and compares what it prints with the original text, so bash must be on the path.
 */
#include <gtest/gtest.h>

#include "base/Arredonda.h"
#include "runner/IIF.h"
#include "runner/MemoriaEmUso.h"
#include "runner/Shell.h"

#include <QProcess>

namespace {

struct RoundCase {
  double value;
  int decimals;
  double expected;
};

class Rounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(Rounding, RoundsThe18DigitExpansionHalfAwayFromZero) {
  const RoundCase &c = GetParam();
  EXPECT_EQ(Arredonda(c.value, c.decimals), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Rounding,
                         ::testing::Values(RoundCase{2.5, 0, 3}, RoundCase{-2.5, 0, -3}, RoundCase{2.675, 2, 2.67},
                                           RoundCase{1.005, 2, 1.0}, RoundCase{10.0 / 3.0, 4, 3.3333},
                                           RoundCase{0.00005, 4, 0.0001}, RoundCase{123456.78995, 4, 123456.79},
                                           RoundCase{-0.00004, 4, 0.0}, RoundCase{9999.99995, 4, 9999.9999},
                                           RoundCase{9999.99996, 4, 10000.0}));

TEST(IIF, ReturnsTheChosenValue) {
  EXPECT_EQ(IIF(true, QStringLiteral("a"), QString()).toString(), QStringLiteral("a"));
  EXPECT_EQ(IIF(false, QStringLiteral("a"), QStringLiteral("b")).toString(), QStringLiteral("b"));
}

TEST(MemoriaEmUso, ReportsTheResidentSetInBytes) {
  const double before = MemoriaEmUso();
  // Filling the block with ones writes to its pages, which makes them resident; memory merely
  // reserved might not count. Asking for a growth of 32 MiB out of 64 leaves room for other
  // changes in the process.
  std::vector<char> block(64 * 1024 * 1024, 1);
  const double after = MemoriaEmUso();
  EXPECT_GT(before, 1024 * 1024);
  EXPECT_GT(after, before + 32.0 * 1024 * 1024);
  EXPECT_EQ(block[block.size() - 1], 1);
}

}  // namespace

namespace {

// A word the worker prints for pasting reaches, through bash, every byte of its text:
// quotes, backslashes, blanks, a line break, a tab, other control characters, accents.
TEST(ShellWord, PastedIntoBashGivesBackTheTextExactly) {
  for (const QString &texto :
       {QStringLiteral("/dados/unidade.fdb"), QStringLiteral("/dados/são joão.fdb"), QStringLiteral("a'b\"c\\d$e`f"),
        QStringLiteral("/dados/a\nb.fdb"), QStringLiteral("/dados/a\tb\\n.fdb"), QStringLiteral("x\x01y\x7f'z"),
        QStringLiteral("127.0.0.1/3050:/dados/linha\n'e aspas'")}) {
    SCOPED_TRACE(texto.toStdString());
    const QString palavra = AspasShell(texto);
    EXPECT_FALSE(palavra.contains(QLatin1Char('\n')));  // one line, as the summary prints it
    QProcess bash;
    // printf %s adds no line break of its own, so the output can be compared whole.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + palavra});
    ASSERT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(bash.readAllStandardOutput()), texto);
    // Only the plain path may come back from CaminhoShell unchanged; the other texts must be
    // altered.
    EXPECT_EQ(CaminhoShell(texto) == texto, texto == QStringLiteral("/dados/unidade.fdb"));
  }
}

}  // namespace
