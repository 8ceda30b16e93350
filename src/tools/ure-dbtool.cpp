// ure-dbtool: the demo's and the bench's hands on the local server (not part of the
// worker). Credentials and server come from the settings (URE_CONFIG).
//
//   ure-dbtool create PATH [QTYTYPE]   (re)creates PATH with the tests' schema
//   ure-dbtool drop PATH               drops PATH
//   ure-dbtool exec PATH SQL           runs one statement (EXECUTE BLOCK included)
//   ure-dbtool query PATH SQL          prints the rows in columns, with a header
//   ure-dbtool fetch PATH FILE         fetches every query of FILE and drops the rows
//   ure-dbtool balcao PATH N STOPFILE [RATE]
//                                      N counters record movements (RATE a second each,
//                                      default 20; 0: flat out) until STOPFILE exists,
//                                      then print how long each movement waited
//   ure-dbtool phases PATH UNIT        runs the stock job in this process and prints
//                                      the time of each phase, the whole and peak memory

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/CharacterType.h"
#include "db/Connection.h"
#include "stock/uDMEstoque.h"
#include "tools/BancoDeTeste.h"

namespace {

double segundos(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counters of a pharmacy recording movements as the launching system does: the line and
// the product's and batch's totals in one read-committed transaction that waits up to
// 30 s for a held row, `ritmo` movements a second per counter (20 by default, many
// times a clerk's pace; 0: each right after the last, as fast as the server takes them),
// over the generated unit's products. A movement the database refuses (an update
// conflict after a wait) is counted, not retried, and each refusal's message is said on
// standard error at the end with how many times it came. Each movement's wait is its statements
// plus its commit.
int Balcoes(plat::ConnectionParams params, int n, const QString &parada, int ritmo) {
  params.setBounds({std::chrono::seconds(0), std::chrono::seconds(30), std::chrono::seconds(0)});
  std::mutex mutex;
  std::vector<double> esperas;  // ms, guarded by mutex
  std::atomic<int> recusas{0};
  std::map<std::string, int> porque;  // each refusal's message, how many times; guarded by mutex
  auto balcao = [&](int k) {
    plat::Connection conn(params);
    const int numero = 800000 + 2 * k;
    for (int d : {0, 1}) {
      conn.execSQL(QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                                  "VALUES (1, 2024, :N, '2024-06-01', :E, :S)"),
                   {{QStringLiteral("N"), numero + d},
                    {QStringLiteral("E"), d == 0 ? QStringLiteral("S") : QStringLiteral("N")},
                    {QStringLiteral("S"), d == 0 ? QStringLiteral("N") : QStringLiteral("S")}});
    }
    const int produtos =
        conn.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 1")).value(0).toInt();
    const auto comeco = std::chrono::steady_clock::now();
    for (int i = 0; !QFileInfo::exists(parada); ++i) {
      const bool entrada = i % 2 == 0;
      const plat::SqlParamValues v{
          {QStringLiteral("N"), numero + (entrada ? 0 : 1)},
          {QStringLiteral("I"), i + 1},
          {QStringLiteral("P"),
           QStringLiteral("%1").arg(((i + 1) * 7919 + k * 104729) % std::max(produtos, 1), 7, 10, QLatin1Char('0'))},
          {QStringLiteral("L"), QStringLiteral("L%1").arg(i % 4)},
          {QStringLiteral("Q"), 0.25 * (1 + i % 13)}};
      const auto inicio = std::chrono::steady_clock::now();
      try {
        conn.startTransaction();
        conn.execSQL(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, "
                                    "VATO1, QUAN2) VALUES (1, 2024, :N, :I, :P, :L, %1, 0, 0, %2)")
                         .arg(entrada ? QStringLiteral(":Q") : QStringLiteral("0"),
                              entrada ? QStringLiteral("0") : QStringLiteral(":Q")),
                     v);
        conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET %1 = %1 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P")
                         .arg(entrada ? QStringLiteral("QUAN1") : QStringLiteral("QUAN2")),
                     v);
        conn.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET %1 = %1 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P AND "
                                    "LOTE = :L")
                         .arg(entrada ? QStringLiteral("QENTRADA") : QStringLiteral("QSAIDA")),
                     v);
        conn.commit();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
        std::lock_guard lock(mutex);
        esperas.push_back(ms);
      } catch (const plat::DbError &e) {
        conn.rollback();
        ++recusas;
        std::lock_guard lock(mutex);
        ++porque[e.what()];
      }
      // On a schedule, not after a pause: a slow movement does not lower the pace.
      if (ritmo > 0) std::this_thread::sleep_until(comeco + std::chrono::microseconds(1000000LL * (i + 1) / ritmo));
    }
  };
  std::vector<std::thread> balcoes;
  for (int k = 0; k < n; ++k) balcoes.emplace_back(balcao, k);
  for (auto &t : balcoes) t.join();
  std::sort(esperas.begin(), esperas.end());
  auto quantil = [&](double q) {
    return esperas.empty() ? 0.0 : esperas[std::min(esperas.size() - 1, static_cast<std::size_t>(q * esperas.size()))];
  };
  for (const auto &[texto, vezes] : porque) std::fprintf(stderr, "balcao: %d recusado(s): %s\n", vezes, texto.c_str());
  std::printf("%zu %d %.1f %.1f %.1f\n", esperas.size(), recusas.load(), quantil(0.5), quantil(0.99),
              esperas.empty() ? 0.0 : esperas.back());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "uso: ure-dbtool create PATH [TIPO] | drop PATH | exec PATH SQL | query PATH SQL | fetch PATH ARQUIVO | "
               "balcao PATH N PARADA [RITMO] | "
               "phases PATH UNIDADE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  plat::useUtf8CharacterType();
  QCoreApplication app(argc, argv);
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
    } else if (a[0] == QStringLiteral("balcao") && (a.size() == 4 || a.size() == 5)) {
      return Balcoes(params, a[2].toInt(), a[3], a.size() == 5 ? a[4].toInt() : 20);
    } else if (a[0] == QStringLiteral("phases") && a.size() == 3) {
      pDMEstoque job;
      job._Conexao = params;
      job._Unidade = a[2].toInt();
      const auto start = std::chrono::steady_clock::now();
      TControleJob controle;
      TDMEstoque estoque(nullptr, job, &controle);
      for (const TTempoFase &t : controle.Tempos()) {
        std::printf("  %-16s %8.2f s\n", t.fase.toUtf8().constData(), segundos(t.duracao));
      }
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("  %-16s %8.2f s\n  %-16s %8.1f MiB\n", "total", segundos(std::chrono::steady_clock::now() - start),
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
