#include "stock/uDMEstoque.h"

#include <QDate>
#include <chrono>
#include <set>
#include <thread>

#include "data/uDM.h"
#include "entities/u_classe_itens.h"
#include "platform/Connection.h"
#include "platform/TaskPool.h"
#include "platform/Text.h"
#include "stock/Movimento.h"
#include "stock/TMeuProcessoParalelo.h"

namespace {

const QString kLotePadrao = QStringLiteral("000000000000");
constexpr int kMaxProcessos = 15;
constexpr auto kEspera = std::chrono::milliseconds(50);

// A connection of the job's own, open, from a copy of the job's parameter set.
std::unique_ptr<plat::Connection> NovaConexao(const pDMEstoque &params) {
  auto conn = std::make_unique<plat::Connection>(*params._Conexao);
  conn->open();
  return conn;
}

// The expiry literal of a batch row: NULL for an empty value, else 'MM/DD/YYYY'.
QString Validade(const plat::Dataset &mem) {
  const QVariant v = mem.value(QStringLiteral("VALIDADE"));
  if (v.isNull()) return QStringLiteral("NULL");
  QDate data;
  if (v.typeId() == QMetaType::QDate) {
    data = v.toDate();
  } else if (v.typeId() == QMetaType::QDateTime) {
    data = v.toDateTime().date();
  } else {
    const QString texto = plat::trimControl(v.toString());
    if (texto.isEmpty()) return QStringLiteral("NULL");
    throw EstoqueError(QStringLiteral("VALIDADE não é uma data: '%1'").arg(texto).toStdString());
  }
  return plat::quoted(data.toString(QStringLiteral("MM/dd/yyyy")));
}

// The database kind that the process's module set when it opened the main connection;
// "FB" for a job run without a module (the bench and the tests).
QString SGDB() { return dms ? dms->SGDB : QStringLiteral("FB"); }

TObservadorFase observadorFase;

template <class Fase>
void Mede(const char *nome, Fase &&fase) {
  const auto inicio = std::chrono::steady_clock::now();
  fase();
  if (observadorFase) observadorFase(nome, std::chrono::steady_clock::now() - inicio);
}

}  // namespace

void DefineObservadorFase(TObservadorFase observador) { observadorFase = std::move(observador); }

TDMEstoque::TDMEstoque(QObject *AOwner, pDMEstoque vParams) : QObject(AOwner), Params(std::move(vParams)) {
  if (!Params._Conexao) throw EstoqueError("o registro do trabalho não tem parâmetros de conexão");
  Iniciou = QTime::currentTime();
  Mede("Iniciar", [this] { Iniciar(); });
  Mede("CarregaTemp", [this] { CarregaTemp(); });
  Mede("AtualizaEstoque", [this] { AtualizaEstoque(); });
  QString falhas;
  if (falhas_ && falhas_->Quantidade() > 0) {
    falhas = QStringLiteral("Estoque não atualizado para %1 produto(s) da unidade %2; primeiro: %3: %4")
                 .arg(falhas_->Quantidade())
                 .arg(Params._Unidade)
                 .arg(falhas_->PrimeiroProduto(), falhas_->PrimeiroErro());
  }
  try {
    Mede("AtualizaDiario", [this] { AtualizaDiario(); });
  } catch (const std::exception &e) {
    if (falhas.isEmpty()) throw;
    throw EstoqueError((QString::fromUtf8(e.what()) + QStringLiteral("; além disso: ") + falhas).toStdString());
  }
  if (!falhas.isEmpty()) throw EstoqueError(falhas.toStdString());
}

TDMEstoque::~TDMEstoque() = default;

void TDMEstoque::AbreConsulta(plat::Connection &query, const QString &sql, plat::Dataset &memoria) {
  memoria = query.query(sql);
  memoria.first();
}

void TDMEstoque::Iniciar() {
  const QString unidade = Unidade();
  const QString sgdb = SGDB();
  auto passo = [this](auto trabalho) {
    return [this, trabalho] {
      auto conn = NovaConexao(Params);
      conn->startTransaction();
      trabalho(*conn);
      conn->commit();
    };
  };

  // Group 1: the missing stock and batch rows.
  auto estoques = passo([unidade, sgdb](plat::Connection &conn) {
    plat::Dataset mem;
    QString sql = TItens::Classe().Get_SQL(sgdb, 12);
    AbreConsulta(conn, sql.replace(QStringLiteral(":CD_UNIDADE"), unidade), mem);
    for (mem.first(); !mem.eof(); mem.next()) {
      try {
        conn.execSQL(QStringLiteral("INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2) VALUES (") + unidade +
                     QStringLiteral(",") + plat::quoted(mem.asText(QStringLiteral("CADPRO"))) +
                     QStringLiteral(",0,0)"));
      } catch (const plat::DbError &) {
        // A row the database refuses is not created; the step goes on.
      }
    }
  });
  auto lotes = passo([unidade, sgdb](plat::Connection &conn) {
    plat::Dataset mem;
    QString sql = TItens::Classe().Get_SQL(sgdb, 13);
    AbreConsulta(conn, sql.replace(QStringLiteral(":CD_UNIDADE"), unidade), mem);
    std::set<QString> padraoCriado;  // products whose placeholder batch this step handled
    for (mem.first(); !mem.eof(); mem.next()) {
      const QString validade = Validade(mem);
      const QString cadpro = mem.asText(QStringLiteral("CADPRO"));
      QString lote = mem.asText(QStringLiteral("LOTE"));
      if (plat::trimControl(lote).isEmpty()) {
        // Lines without a batch get the placeholder code in group 2: their batch row is
        // created under that code now, so this run's batch totals reach it.
        if (!padraoCriado.insert(cadpro).second) continue;
        const plat::Dataset existe = conn.query(
            QStringLiteral("SELECT 1 FROM LOTE_UNIDADE WHERE CD_UNIDADE = ") + unidade +
            QStringLiteral(" AND CADPRO = ") + plat::quoted(cadpro) + QStringLiteral(" AND LOTE = ") +
            plat::quoted(kLotePadrao));
        if (!existe.isEmpty()) continue;
        lote = kLotePadrao;
      }
      try {
        conn.execSQL(QStringLiteral("INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, VALIDADE, QENTRADA, "
                                    "QSAIDA) VALUES (") +
                     unidade + QStringLiteral(", ") + plat::quoted(cadpro) + QStringLiteral(", ") +
                     plat::quoted(lote) + QStringLiteral(", ") + validade + QStringLiteral(",0,0)"));
      } catch (const plat::DbError &) {
        // As above: refused rows are skipped.
      }
    }
  });
  plat::TaskPool &pool = plat::TaskPool::defaultPool();
  plat::waitForAll({pool.run(estoques), pool.run(lotes)});

  // Group 2: every total of the unit to zero, placeholder batch codes.
  auto comando = [passo](QString sql) {
    return passo([sql](plat::Connection &conn) { conn.execSQL(sql); });
  };
  plat::waitForAll({
      pool.run(comando(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 0, QUAN2 = 0, VATO1 = 0, VATO4 = 0 "
                                      "WHERE CD_UNIDADE = ") + unidade)),
      pool.run(comando(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = 0, QSAIDA = 0 WHERE CD_UNIDADE = ") +
                       unidade)),
      pool.run(comando(QStringLiteral("UPDATE ITENS SET LOTE = '000000000000' WHERE (LOTE IS NULL OR LOTE = '') "
                                      "AND CD_UNIDADE = ") + unidade)),
  });
}

void TDMEstoque::CarregaTemp() {
  const QString unidade = Unidade();
  auto carga = [this](QString sql, auto preenche) {
    return [this, sql, preenche] {
      auto conn = NovaConexao(Params);
      plat::Dataset mem;
      AbreConsulta(*conn, sql, mem);
      preenche(mem);
    };
  };
  auto movimento = [](std::vector<TItemMov> &destino, bool entradas) {
    return [&destino, entradas](plat::Dataset &mem) {
      const int cadpro = mem.fieldIndex(QStringLiteral("CADPRO"));
      const int lote = mem.fieldIndex(QStringLiteral("LOTE"));
      const int posologia = entradas ? mem.fieldIndex(QStringLiteral("POSOLOGIA")) : -1;
      const int qtd = mem.fieldIndex(entradas ? QStringLiteral("QTDE") : QStringLiteral("QTDS"));
      const int total = entradas ? mem.fieldIndex(QStringLiteral("TOTE")) : -1;
      destino.assign(static_cast<std::size_t>(mem.recordCount()), TItemMov{});
      std::size_t n = 0;
      for (mem.first(); !mem.eof(); mem.next(), ++n) {
        TItemMov &item = destino[n];
        item.CADPRO = mem.asText(cadpro);
        item.LOTE = mem.asText(lote);
        item.POSOLOGIA = entradas ? mem.asText(posologia) : QString();
        item.QTD = mem.asText(qtd);
        item.TOTAL = entradas ? mem.asText(total) : QStringLiteral("0");
      }
    };
  };
  const QString juncao = QStringLiteral(
      " FROM ITENS I INNER JOIN REQUISICAO R ON R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO AND "
      "R.NUMERO = I.NUMERO WHERE I.CD_UNIDADE = ");
  plat::TaskPool &pool = plat::TaskPool::defaultPool();
  plat::waitForAll({
      pool.run(carga(QStringLiteral("SELECT I.CADPRO, I.LOTE, I.POSOLOGIA, CAST(SUM(I.QUAN1) AS FLOAT) AS QTDE, "
                                    "CAST(SUM(I.VATO1) AS FLOAT) AS TOTE") +
                         juncao + unidade +
                         QStringLiteral("  AND I.QUAN1 > 0   AND R.ENTR = 'S' GROUP BY I.CADPRO, I.LOTE, I.POSOLOGIA "),
                     movimento(vEntradas, true))),
      pool.run(carga(QStringLiteral("SELECT I.CADPRO, I.LOTE, CAST(SUM(I.QUAN2) AS FLOAT) QTDS") + juncao + unidade +
                         QStringLiteral("  AND I.QUAN2 > 0   AND R.SAID = 'S' GROUP BY I.CADPRO, I.LOTE"),
                     movimento(vSaidas, false))),
      pool.run(carga(QStringLiteral("SELECT CADPRO, SUM(QUAN1) QTD, SUM(VATO1) TOTAL FROM ITENS WHERE CD_UNIDADE = ") +
                         unidade + QStringLiteral(" AND VAUN1 > 0 GROUP BY CADPRO"),
                     [](plat::Dataset &mem) {
                       const int cadpro = mem.fieldIndex(QStringLiteral("CADPRO"));
                       const int qtd = mem.fieldIndex(QStringLiteral("QTD"));
                       const int total = mem.fieldIndex(QStringLiteral("TOTAL"));
                       vPrecos.assign(static_cast<std::size_t>(mem.recordCount()), TItemPreco{});
                       std::size_t n = 0;
                       for (mem.first(); !mem.eof(); mem.next(), ++n) {
                         vPrecos[n] = {mem.asText(cadpro), mem.asText(qtd), mem.asText(total)};
                       }
                     })),
  });
}

void TDMEstoque::AtualizaEstoque() {
  auto conn = NovaConexao(Params);
  plat::Dataset mem;
  AbreConsulta(*conn, QStringLiteral("SELECT DISTINCT CADPRO FROM ITENS WHERE CD_UNIDADE = ") + Unidade(), mem);
  const int n = mem.recordCount();
  const int resto = n % TMeuProcessoParalelo::kSlots;
  const int total = resto == 0 ? n : n - resto + TMeuProcessoParalelo::kSlots;
  std::vector<QString> produtos(static_cast<std::size_t>(total));
  const int campo = mem.fieldIndex(QStringLiteral("CADPRO"));
  std::size_t i = 0;
  for (mem.first(); !mem.eof(); mem.next()) produtos[i++] = mem.asText(campo);

  const plat::ConnectionParams &p = *Params._Conexao;
  const QString strCon = p.value(QStringLiteral("Server")) + QLatin1Char('/') + p.value(QStringLiteral("Port")) +
                         QLatin1Char(':') + p.value(QStringLiteral("DataBase"));
  const TCredenciais credenciais{p.value(QStringLiteral("User_Name")), p.value(QStringLiteral("Password"))};
  const auto movimento = std::make_shared<const TMovimento>(vEntradas, vSaidas, vPrecos);
  falhas_ = std::make_shared<TFalhasAplicacao>();

  auto drena = [] {
    while (vProcessosAtivos.load() > 0) std::this_thread::sleep_for(kEspera);
  };
  vProcessosAtivos.store(0);
  for (int inicio = 0; inicio < total; inicio += TMeuProcessoParalelo::kSlots) {
    while (vProcessosAtivos.load() >= kMaxProcessos) std::this_thread::sleep_for(kEspera);
    const int id = vProcessosAtivos.fetch_add(1) + 1;
    try {
      std::vector<QString> grupo(produtos.begin() + inicio,
                                 produtos.begin() + inicio + TMeuProcessoParalelo::kSlots);
      TMeuProcessoParalelo::Start(std::make_unique<TMeuProcessoParalelo>(
          id, std::move(grupo), Unidade(), strCon, Params._Login, Params._Login, movimento, credenciais, falhas_));
    } catch (...) {
      // No thread could be started for this group: count it out, let the workers that
      // run finish, and fail the phase rather than wait forever.
      vProcessosAtivos.fetch_sub(1);
      drena();
      throw;
    }
  }
  drena();
}

void TDMEstoque::AtualizaDiario() {
  const QString unidade = Unidade();
  auto conn = NovaConexao(Params);
  plat::Dataset mem;
  AbreConsulta(*conn, QStringLiteral("SELECT MAX(DATA) AS DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = ") + unidade,
               mem);
  QDate inicio(2000, 1, 1);
  if (!mem.isEmpty()) {
    const QVariant v = mem.value(0);
    const QDate ultima = v.isNull() ? QDate(1899, 12, 30) : v.toDate();
    inicio = ultima >= QDate(2000, 1, 1) ? QDate(2000, 1, 1).addDays(-30) : ultima.addDays(-30);
  }
  const QString data = plat::quoted(inicio.toString(QStringLiteral("dd.MM.yyyy")));
  conn->startTransaction();
  conn->execSQL(QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = ") + unidade +
                QStringLiteral("  AND DATA >= ") + data);
  conn->execSQL(QStringLiteral("INSERT INTO ESTOQUE_DIARIO (CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                               "QTD_SAIDAS, VLR_SAIDAS) SELECT CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                               "QTD_SAIDAS, VLR_SAIDAS FROM VDIARIO_ESTOQUE WHERE CD_UNIDADE = ") +
                unidade + QStringLiteral("  AND DATA >= ") + data);
  conn->execSQL(QStringLiteral("UPDATE ESTOQUE SET VATO1 = CAST(VATO1 AS NUMERIC(15,3)) WHERE CD_UNIDADE = ") + unidade);
  conn->commit();
}
