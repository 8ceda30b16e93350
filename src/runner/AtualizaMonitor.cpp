#include "runner/AtualizaMonitor.h"

#include <QHash>
#include <mutex>

#include "db/Connection.h"
#include "base/RegionalFormat.h"
#include "stock/control/Conduta.h"

namespace {

// Created before main() runs and destroyed after it returns.
std::mutex monitorLock;

// The width in characters of each text column of MON_INDICADORES, from the table's
// metadata; a column that is not text is absent.
QHash<QString, int> Larguras(plat::Connection &conn) {
  QHash<QString, int> larguras;
  conn.forEach(QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME) AS NOME, F.RDB$CHARACTER_LENGTH AS LARGURA "
                              "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                              "WHERE RF.RDB$RELATION_NAME = 'MON_INDICADORES' AND F.RDB$FIELD_TYPE IN (14, 37) "
                              "AND F.RDB$CHARACTER_LENGTH IS NOT NULL"),
               {}, [&](const plat::Row &r) { larguras.insert(r[0].toString(), r[1].toInt()); });
  return larguras;
}

}  // namespace

bool AtualizaMonitor(const plat::ConnectionParams &params, const QTime &hI, double mM, const QString &indicadorInteiro,
                     const QString &login, const QString &estado, const QLocale &loc) {
  std::lock_guard guard(monitorLock);
  plat::Connection conn(params);
  conn.open();
  // A text longer than its column is cut to the column's width, so the row is always
  // written; the indicator is cut the same way wherever it is used, so it stays the key.
  const QHash<QString, int> larguras = Larguras(conn);
  auto corta = [&larguras](const QString &coluna, const QString &texto) {
    const int largura = larguras.value(coluna, -1);
    return largura >= 0 && texto.size() > largura ? texto.left(largura) : texto;
  };
  const QString indicador = corta(QStringLiteral("INDICADOR"), indicadorInteiro);
  const plat::Dataset atual =
      conn.query(QStringLiteral("SELECT INDICADOR, INICIOU, TERMINOU, TEMPO, MEMORIA, MENSAGEM, LOGIN "
                                "FROM MON_INDICADORES WHERE INDICADOR = :INDICADOR"),
                 {{QStringLiteral("INDICADOR"), indicador}});

  const QTime agora = QTime::currentTime();
  plat::SqlParamValues v;
  QStringList colunas{QStringLiteral("INDICADOR")};
  v.set(QStringLiteral("INDICADOR"), indicador);
  if (estado == QStringLiteral("INICIOU")) {
    colunas << QStringLiteral("INICIOU") << QStringLiteral("TERMINOU") << QStringLiteral("TEMPO");
    v.set(QStringLiteral("INICIOU"), corta(QStringLiteral("INICIOU"), plat::formatTime(hI, loc)));
    v.set(QStringLiteral("TERMINOU"), QVariant());
    v.set(QStringLiteral("TEMPO"), QVariant());
  } else {
    colunas << QStringLiteral("TERMINOU") << QStringLiteral("TEMPO");
    v.set(QStringLiteral("TERMINOU"), corta(QStringLiteral("TERMINOU"), plat::formatTime(agora, loc)));
    v.set(QStringLiteral("TEMPO"), corta(QStringLiteral("TEMPO"), plat::formatElapsed(hI.msecsTo(agora), loc)));
  }
  colunas << QStringLiteral("MEMORIA") << QStringLiteral("MENSAGEM") << QStringLiteral("LOGIN");
  v.set(QStringLiteral("MEMORIA"), corta(QStringLiteral("MEMORIA"), plat::formatKb(mM, loc)));
  v.set(QStringLiteral("MENSAGEM"), corta(QStringLiteral("MENSAGEM"), estado));
  v.set(QStringLiteral("LOGIN"), corta(QStringLiteral("LOGIN"), login));

  QString sql;
  if (atual.isEmpty()) {
    QStringList marcas;
    for (const QString &c : colunas) marcas << QLatin1Char(':') + c;
    sql = QStringLiteral("INSERT INTO MON_INDICADORES (%1) VALUES (%2)")
              .arg(colunas.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", ")));
  } else {
    QStringList sets;
    for (const QString &c : colunas) sets << c + QStringLiteral(" = :") + c;
    sql = QStringLiteral("UPDATE MON_INDICADORES SET %1 WHERE INDICADOR = :CHAVE").arg(sets.join(QStringLiteral(", ")));
    v.set(QStringLiteral("CHAVE"), atual.value(0));
  }

  plat::TransactionScope transacao(conn);
  try {
    conn.execSQL(sql, v);
  } catch (const plat::DbError &e) {
    if (Classifica(e, TLugar::Monitor) != TConduta::Recusado) throw;  // the database gone, a lock
    return false;                                                     // refused: the scope rolls back
  }
  transacao.commit();
  return true;
}
