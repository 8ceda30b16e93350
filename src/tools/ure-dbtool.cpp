// ure-dbtool: the demo's and the bench's hands on the local server (not part of the
// worker). Credentials and server come from the settings (URE_CONFIG).
//
//   ure-dbtool create PATH [QTYTYPE]   (re)creates PATH with the tests' schema
//   ure-dbtool drop PATH               drops PATH
//   ure-dbtool exec PATH SQL           runs one statement (EXECUTE BLOCK included)
//   ure-dbtool query PATH SQL          prints the rows in columns, with a header
//   ure-dbtool fetch PATH FILE         fetches every query of FILE and drops the rows
//   ure-dbtool phases PATH UNIT        runs the stock job in this process and prints
//                                      the time of each phase, the whole and peak memory

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <vector>

#include "db/Connection.h"
#include "stock/uDMEstoque.h"
#include "tools/BancoDeTeste.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

int usage() {
  std::fprintf(stderr,
               "uso: ure-dbtool create PATH [TIPO] | drop PATH | exec PATH SQL | query PATH SQL | fetch PATH ARQUIVO | "
               "phases PATH UNIDADE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  plat::fileNamesInUtf8();
  const QStringList a = QCoreApplication::arguments().mid(1);
  if (a.size() < 2) return usage();
  try {
    const plat::ConnectionParams params = trial::localParams(a[1]);
    if (a[0] == QStringLiteral("drop")) {
      plat::Connection conn(params);
      conn.dropDatabase();
    } else if (a[0] == QStringLiteral("create")) {
      try {
        plat::Connection old(params);
        old.dropDatabase();
      } catch (const plat::DbError &) {
        // nothing to drop
      }
      trial::SchemaOptions options;
      if (a.size() > 2) options.quantityType = a[2];
      plat::Connection::createDatabase(params);
      plat::Connection conn(params);
      trial::runScript(conn, trial::schemaText(options));
    } else if (a[0] == QStringLiteral("exec") && a.size() == 3) {
      plat::Connection conn(params);
      conn.execSQL(a[2]);
    } else if (a[0] == QStringLiteral("query") && a.size() == 3) {
      plat::Connection conn(params);
      plat::Dataset ds = conn.query(a[2]);
      std::vector<QStringList> rows(1);
      for (const auto &def : ds.fieldDefs()) rows[0] << def.name;
      for (ds.first(); !ds.eof(); ds.next()) {
        rows.emplace_back();
        for (int i = 0; i < ds.fieldCount(); ++i) rows.back() << ds.asText(i);
      }
      std::vector<qsizetype> width(static_cast<std::size_t>(ds.fieldCount()), 0);
      for (const auto &r : rows) {
        for (int i = 0; i < r.size(); ++i)
          width[static_cast<std::size_t>(i)] = std::max(width[static_cast<std::size_t>(i)], r[i].size());
      }
      for (const auto &r : rows) {
        QString line;
        for (int i = 0; i < r.size(); ++i) line += r[i].leftJustified(width[static_cast<std::size_t>(i)] + 2);
        std::printf("   %s\n", line.trimmed().toUtf8().constData());
      }
    } else if (a[0] == QStringLiteral("fetch") && a.size() == 3) {
      // Every query of the file (separated by ";" at the end of a line) fetched whole and
      // dropped, one after the other on one connection: the cost of the reads alone.
      QFile f(a[2]);
      if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + a[2].toStdString());
      QString texto = QString::fromUtf8(f.readAll());
      texto.remove(QRegularExpression(QStringLiteral("^--[^\n]*\n"), QRegularExpression::MultilineOption));
      plat::Connection conn(params);
      long rows = 0;
      for (const QString &sql : texto.split(QRegularExpression(QStringLiteral(";\\s*\n")), Qt::SkipEmptyParts)) {
        if (sql.trimmed().isEmpty()) continue;
        conn.forEach(sql.trimmed(), {}, [&](const plat::Row &) { ++rows; });
      }
      std::printf("   %ld linhas lidas\n", rows);
    } else if (a[0] == QStringLiteral("phases") && a.size() == 3) {
      pDMEstoque job;
      job._Conexao = params;
      job._Unidade = a[2].toInt();
      const auto start = std::chrono::steady_clock::now();
      TControleJob controle;
      TDMEstoque estoque(nullptr, job, &controle);
      for (const TTempoFase &t : controle.Tempos()) {
        std::printf("  %-16s %8.2f s\n", t.fase.toUtf8().constData(), seconds(t.duracao));
      }
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("  %-16s %8.2f s\n  %-16s %8.1f MiB\n", "total", seconds(std::chrono::steady_clock::now() - start),
                  "peak RSS", usage.ru_maxrss / 1024.0);
    } else {
      return usage();
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ure-dbtool: %s\n", e.what());
    return 1;
  }
  return 0;
}
