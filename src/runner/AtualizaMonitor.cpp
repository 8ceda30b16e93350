#include "runner/AtualizaMonitor.h"

#include <mutex>

#include "platform/Connection.h"
#include "platform/RegionalFormat.h"

namespace {

// Created before main() runs and destroyed after it returns.
std::mutex monitorLock;

}  // namespace

bool AtualizaMonitor(const plat::ConnectionParams &params, const QTime &hI, double mM,
                     const QString &indicador, const QString &login, const QString &estado,
                     const QLocale &loc) {
  std::lock_guard guard(monitorLock);
  plat::Connection conn(params);
  conn.open();
  const plat::Dataset atual = conn.query(
      QStringLiteral("SELECT INDICADOR, INICIOU, TERMINOU, TEMPO, MEMORIA, MENSAGEM, LOGIN "
                     "FROM MON_INDICADORES WHERE INDICADOR = :INDICADOR"),
      {{QStringLiteral("INDICADOR"), indicador}});

  const QTime agora = QTime::currentTime();
  plat::SqlParamValues v;
  QStringList colunas{QStringLiteral("INDICADOR")};
  v.set(QStringLiteral("INDICADOR"), indicador);
  if (estado == QStringLiteral("INICIOU")) {
    colunas << QStringLiteral("INICIOU") << QStringLiteral("TERMINOU") << QStringLiteral("TEMPO");
    v.set(QStringLiteral("INICIOU"), plat::formatTime(hI, loc));
    v.set(QStringLiteral("TERMINOU"), QVariant());
    v.set(QStringLiteral("TEMPO"), QVariant());
  } else {
    colunas << QStringLiteral("TERMINOU") << QStringLiteral("TEMPO");
    v.set(QStringLiteral("TERMINOU"), plat::formatTime(agora, loc));
    v.set(QStringLiteral("TEMPO"), plat::formatElapsed(hI.msecsTo(agora), loc));
  }
  colunas << QStringLiteral("MEMORIA") << QStringLiteral("MENSAGEM") << QStringLiteral("LOGIN");
  v.set(QStringLiteral("MEMORIA"), plat::formatKb(mM, loc));
  v.set(QStringLiteral("MENSAGEM"), estado);
  v.set(QStringLiteral("LOGIN"), login);

  QString sql;
  if (atual.isEmpty()) {
    QStringList marcas;
    for (const QString &c : colunas) marcas << QLatin1Char(':') + c;
    sql = QStringLiteral("INSERT INTO MON_INDICADORES (%1) VALUES (%2)")
              .arg(colunas.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", ")));
  } else {
    QStringList sets;
    for (const QString &c : colunas) sets << c + QStringLiteral(" = :") + c;
    sql = QStringLiteral("UPDATE MON_INDICADORES SET %1 WHERE INDICADOR = :CHAVE")
              .arg(sets.join(QStringLiteral(", ")));
    v.set(QStringLiteral("CHAVE"), atual.value(0));
  }

  if (!conn.inTransaction()) conn.startTransaction();
  bool recusada = false;
  try {
    conn.execSQL(sql, v);
  } catch (const plat::DbError &e) {
    if (e.connectionLost()) throw;  // not a refusal: the database is gone
    recusada = true;
  }
  if (recusada) {
    conn.rollback();
    return false;
  }
  conn.commit();
  return true;
}
