#include "stock/uDMEstoque.h"

#include <QDate>
#include <chrono>
#include <cmath>
#include <set>

#include "data/uDM.h"
#include "entities/u_classe_itens.h"
#include "db/Connection.h"
#include "dataset/Dataset.h"
#include "base/FreeMemory.h"
#include "db/PreparedStatement.h"
#include "base/RegionalFormat.h"
#include "base/TaskPool.h"
#include "base/Text.h"
#include "base/Arredonda.h"
#include "stock/LiteralNumerico.h"
#include "stock/Movimento.h"
#include "stock/TMeuProcessoParalelo.h"
#include "stock/Trava.h"

namespace {

const QString kLotePadrao = QStringLiteral("000000000000");

// A connection of the job's own, open, from a copy of the job's parameter set.
std::unique_ptr<plat::Connection> NovaConexao(const pDMEstoque &params) {
  auto conn = std::make_unique<plat::Connection>(*params._Conexao);
  conn->open();
  return conn;
}

// The expiry date of a batch row: null for an empty value.
QDate Validade(const QVariant &v) {
  if (v.isNull()) return {};
  if (v.typeId() == QMetaType::QDate) return v.toDate();
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().date();
  const QString texto = plat::trimControl(v.toString());
  if (texto.isEmpty()) return {};
  throw EstoqueError(QStringLiteral("VALIDADE não é uma data: '%1'").arg(texto).toStdString(),
                     plat::ErrorKind::BadInput);
}

// The database kind that the process's module set when it opened the main connection;
// "FB" for a job run without a module (the bench and the tests).
QString SGDB() { return dms ? dms->SGDB : QStringLiteral("FB"); }

// The average unit price in ten-thousandths: TOTAL / QTD of the product's first priced
// group, rounded to four decimals; 0 without one, or with an empty, zero or negative
// quantity. An empty total counts as zero. The texts are the sums as the data layer
// renders them.
std::int64_t PrecoMedio(const QString &qtdTexto, const QString &totalTexto) {
  const QString qtd = plat::trimControl(qtdTexto);
  if (qtd.isEmpty()) return 0;
  const auto q = plat::parseFixed4(qtd);
  if (!q) throw LiteralError(QStringLiteral("quantidade de preço inválida: '%1'").arg(qtdTexto).toStdString());
  if (*q <= 0) return 0;
  const QString total = plat::trimControl(totalTexto);
  std::int64_t t = 0;
  if (!total.isEmpty()) {
    const auto lido = plat::parseFixed4(total);
    if (!lido) throw LiteralError(QStringLiteral("total de preço inválido: '%1'").arg(totalTexto).toStdString());
    t = *lido;
  }
  const double p = Arredonda(static_cast<double>(t) / static_cast<double>(*q), 4);
  return std::llround(p * 10000.0);
}

float Simples(const QVariant &v) { return v.isNull() ? std::nanf("") : static_cast<float>(v.toDouble()); }

// A reset or snapshot statement that waited past the lock timeout says so plainly.
[[noreturn]] void Relanca(const plat::DbError &e, const pDMEstoque &p) {
  if (!e.lockTimeout()) throw e;
  throw EstoqueError(QStringLiteral("uma linha da unidade %1 estava bloqueada por outra transação e a espera passou "
                                    "de %2 s (URE_LOCK_TIMEOUT): %3")
                         .arg(p._Unidade)
                         .arg(p._Conexao->value(QStringLiteral("LockTimeout")))
                         .arg(QString::fromUtf8(e.what()))
                         .toStdString(),
                     plat::ErrorKind::LockTimeout);
}

}  // namespace

TDMEstoque::TDMEstoque(QObject *AOwner, pDMEstoque vParams, TControleJob *controle)
    : QObject(AOwner), Params(std::move(vParams)), controle_(controle ? controle : &proprio_) {
  if (!Params._Conexao)
    throw EstoqueError("o registro do trabalho não tem parâmetros de conexão", plat::ErrorKind::Internal);
  TTravaUnidade trava(*Params._Conexao, Params._Unidade);
  Executa("Iniciar", [this] { Iniciar(); });
  Executa("CarregaTemp", [this] { CarregaTemp(); });
  Executa("AtualizaEstoque", [this] { AtualizaEstoque(); });
  VerificaParada();
  const std::vector<TFalhaProduto> falhas = controle_->Falhas();
  QString resumo;
  if (!falhas.empty()) {
    resumo = QStringLiteral("Estoque não atualizado para %1 produto(s) da unidade %2; primeiro: %3: %4")
                 .arg(falhas.size())
                 .arg(Params._Unidade)
                 .arg(falhas.front().produto, falhas.front().erro);
  }
  try {
    Executa("AtualizaDiario", [this] { AtualizaDiario(); });
  } catch (const std::exception &e) {
    if (resumo.isEmpty()) throw;
    throw EstoqueError((QString::fromUtf8(e.what()) + QStringLiteral("; além disso: ") + resumo).toStdString());
  }
  if (!resumo.isEmpty()) throw EstoqueError(resumo.toStdString());
}

TDMEstoque::~TDMEstoque() = default;

void TDMEstoque::VerificaParada() const {
  if (!controle_->Parando()) return;
  const auto estado = controle_->Agora();
  throw EstoqueError(QStringLiteral("recálculo interrompido a pedido: %1 de %2 produto(s) aplicados; os demais "
                                    "mantêm os totais anteriores")
                         .arg(estado.aplicados)
                         .arg(estado.total)
                         .toStdString(),
                     plat::ErrorKind::Cancelled);
}

template <class Fase>
void TDMEstoque::Executa(const char *nome, Fase &&fase) {
  VerificaParada();
  controle_->InicioFase(QString::fromLatin1(nome));
  const auto inicio = std::chrono::steady_clock::now();
  try {
    fase();
  } catch (const plat::DbError &e) {
    VerificaParada();  // a statement cancelled by a stop request
    Relanca(e, Params);
  }
  controle_->FimFase(std::chrono::steady_clock::now() - inicio);
  plat::releaseFreeMemory();  // what the phase built and dropped
}

void TDMEstoque::Iniciar() {
  const int unidade = Params._Unidade;
  const QString sgdb = SGDB();
  TControleJob *controle = controle_;
  // Every step: a connection and a transaction of its own, committed at its end.
  auto passo = [this, controle](auto trabalho) {
    return [this, controle, trabalho] {
      try {
        auto conn = NovaConexao(Params);
        TControleJob::Vigia vigia(controle, *conn);
        plat::TransactionScope transacao(*conn);
        trabalho(*conn);
        transacao.commit();
      } catch (const plat::DbError &e) {
        Relanca(e, Params);
      }
    };
  };
  // A refused row is not created and the step goes on; a lock wait that ran out or a
  // stop request ends the step.
  auto insere = [](plat::PreparedStatement &stmt) {
    try {
      stmt.execute();
    } catch (const plat::DbError &e) {
      if (e.kind() == plat::ErrorKind::LockTimeout || e.kind() == plat::ErrorKind::Cancelled) throw;
    }
  };
  auto catalogo = [sgdb, unidade](int tipo) {
    return TItens::Classe().Get_SQL(sgdb, tipo).replace(QStringLiteral(":CD_UNIDADE"), QString::number(unidade));
  };

  // Group 1: the missing stock and batch rows. The rows to create are read whole first,
  // then inserted with one prepared statement.
  // The rows are first inserted with one statement; when the database refuses any of
  // them, that statement changes nothing and they are inserted one by one, each refused
  // row skipped.
  auto emConjunto = [](plat::Connection &conn, const QString &sql) {
    try {
      conn.execSQL(sql);
      return true;
    } catch (const plat::DbError &e) {
      if (e.kind() == plat::ErrorKind::LockTimeout || e.kind() == plat::ErrorKind::Cancelled) throw;
      return false;
    }
  };
  auto estoques = passo([unidade, catalogo, insere, emConjunto](plat::Connection &conn) {
    if (emConjunto(conn, QStringLiteral("INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2) "
                                        "SELECT CD_UNIDADE, CADPRO, 0, 0 FROM (") +
                             catalogo(TItens::kProdutosSemEstoque) + QStringLiteral(") X"))) {
      return;
    }
    std::vector<QString> produtos;
    conn.forEach(catalogo(TItens::kProdutosSemEstoque), {},
                 [&](const plat::Row &r) { produtos.push_back(r[r.index(QStringLiteral("CADPRO"))].toString()); });
    if (produtos.empty()) return;
    plat::PreparedStatement stmt(conn, QStringLiteral("INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2) "
                                                      "VALUES (?, ?, 0, 0)"));
    stmt.setDecimal(0, unidade, 0);
    for (const QString &cadpro : produtos) {
      stmt.setText(1, cadpro);
      insere(stmt);
    }
  });
  auto lotes = passo([unidade, catalogo, insere, emConjunto](plat::Connection &conn) {
    // Batches with a code in one statement; a batch listed twice (two expiry dates)
    // makes the database refuse it, and then every row goes one by one.
    const QString lista = catalogo(TItens::kLotesSemLoteUnidade);
    const bool comCodigo = emConjunto(
        conn, QStringLiteral("INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, VALIDADE, QENTRADA, QSAIDA) "
                             "SELECT CD_UNIDADE, CADPRO, LOTE, VALIDADE, 0, 0 FROM (") +
                  lista + QStringLiteral(") X WHERE TRIM(X.LOTE) <> ''"));
    // Lines without a batch get the placeholder code in group 2: their batch row is
    // created under that code now, once per product, unless it exists already, with a
    // null expiry date when one of those lines has none, else the earliest.
    if (comCodigo &&
        emConjunto(conn,
                   QStringLiteral("INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, VALIDADE, QENTRADA, QSAIDA) "
                                  "SELECT X.CD_UNIDADE, X.CADPRO, '000000000000', "
                                  "IIF(COUNT(*) > COUNT(X.VALIDADE), NULL, MIN(X.VALIDADE)), 0, 0 FROM (") +
                       lista +
                       QStringLiteral(") X WHERE (X.LOTE IS NULL OR TRIM(X.LOTE) = '') AND NOT EXISTS (SELECT 1 "
                                      "FROM LOTE_UNIDADE L WHERE L.CD_UNIDADE = X.CD_UNIDADE AND L.CADPRO = "
                                      "X.CADPRO AND L.LOTE = '000000000000') GROUP BY X.CD_UNIDADE, X.CADPRO"))) {
      return;
    }
    struct Linha {
      QString cadpro, lote;
      QDate validade;
    };
    std::vector<Linha> linhas;
    // The placeholder row of each product with lines without a batch, in listing order:
    // a null expiry date when one of those lines has none, else the earliest.
    std::vector<Linha> padroes;
    QHash<QString, std::size_t> padrao;
    conn.forEach(lista, {}, [&](const plat::Row &r) {
      const QString cadpro = r[r.index(QStringLiteral("CADPRO"))].toString();
      const QString lote = r[r.index(QStringLiteral("LOTE"))].toString();
      const QDate validade = Validade(r[r.index(QStringLiteral("VALIDADE"))]);
      if (!plat::trimControl(lote).isEmpty()) {
        if (!comCodigo) linhas.push_back({cadpro, lote, validade});  // else inserted above
        return;
      }
      const auto it = padrao.constFind(cadpro);
      if (it == padrao.constEnd()) {
        padrao.insert(cadpro, padroes.size());
        padroes.push_back({cadpro, kLotePadrao, validade});
      } else {
        QDate &atual = padroes[it.value()].validade;
        if (atual.isValid() && (!validade.isValid() || validade < atual)) atual = validade;
      }
    });
    std::set<QString> comPadrao;
    conn.forEach(QStringLiteral("SELECT CADPRO FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U AND LOTE = :L"),
                 {{QStringLiteral("U"), unidade}, {QStringLiteral("L"), kLotePadrao}},
                 [&](const plat::Row &r) { comPadrao.insert(r[0].toString()); });
    for (const Linha &p : padroes) {
      if (!comPadrao.count(p.cadpro)) linhas.push_back(p);
    }
    if (linhas.empty()) return;
    plat::PreparedStatement stmt(conn, QStringLiteral("INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, VALIDADE, "
                                                      "QENTRADA, QSAIDA) VALUES (?, ?, ?, ?, 0, 0)"));
    stmt.setDecimal(0, unidade, 0);
    for (const Linha &linha : linhas) {
      stmt.setText(1, linha.cadpro);
      stmt.setText(2, linha.lote);
      if (linha.validade.isValid())
        stmt.setDate(3, linha.validade);
      else
        stmt.setNull(3);
      insere(stmt);
    }
  });
  plat::TaskPool &pool = plat::TaskPool::defaultPool();
  plat::waitForAll({pool.run(estoques), pool.run(lotes)});

  // Group 2: placeholder batch codes. The totals are not zeroed here: each product's
  // rows are zeroed and rebuilt together in its own transaction.
  plat::waitForAll({pool.run(passo([unidade](plat::Connection &conn) {
    conn.execSQL(QStringLiteral("UPDATE ITENS SET LOTE = '000000000000' WHERE (LOTE IS NULL OR LOTE = '') "
                                "AND CD_UNIDADE = :U"),
                 {{QStringLiteral("U"), unidade}});
  }))});
}

void TDMEstoque::CarregaTemp() {
  const QString unidade = QString::number(Params._Unidade);
  movimento_ = std::make_unique<TMovimento>();
  TMovimento &mov = *movimento_;
  TControleJob *controle = controle_;
  auto carga = [this, controle](QString sql, auto preenche) {
    return [this, controle, sql, preenche] {
      auto conn = NovaConexao(Params);
      TControleJob::Vigia vigia(controle, *conn);
      conn->forEach(sql, {}, preenche);
    };
  };
  // Entries and exits: one element per group, in the order the database returns them.
  auto elementos = [](QHash<QString, TMovProduto> &destino, bool entradas) {
    return [&destino, entradas, textos = std::make_shared<TTextos>()](const plat::Row &r) {
      TMovProduto &p = destino[r[0].toString()];
      const int lote = p.Lote((*textos)(r[1].toString()));
      if (entradas) {
        const QString posologia = r[2].toString();
        if (!plat::trimControl(posologia).isEmpty()) {
          p.lotes[static_cast<std::size_t>(lote)].POSOLOGIA = (*textos)(posologia);
        }
        p.entradas.push_back({lote, Simples(r[3]), Simples(r[4])});
      } else {
        p.saidas.push_back({lote, Simples(r[2]), std::nanf("")});
      }
    };
  };
  auto precos = [&mov](const plat::Row &r) {
    const QString cadpro = r[0].toString();
    if (mov.precos.contains(cadpro)) return;  // the first priced group counts
    TMovProduto &p = mov.precos[cadpro];
    try {
      p.preco = PrecoMedio(plat::Dataset::render(r[1], plat::FieldType::Float, QLocale()),
                           plat::Dataset::render(r[2], plat::FieldType::Float, QLocale()));
    } catch (const std::exception &e) {
      p.erroPreco = QString::fromUtf8(e.what());
    }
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
                     elementos(mov.entradas, true))),
      pool.run(carga(QStringLiteral("SELECT I.CADPRO, I.LOTE, CAST(SUM(I.QUAN2) AS FLOAT) QTDS") + juncao + unidade +
                         QStringLiteral("  AND I.QUAN2 > 0   AND R.SAID = 'S' GROUP BY I.CADPRO, I.LOTE"),
                     elementos(mov.saidas, false))),
      pool.run(carga(QStringLiteral("SELECT CADPRO, SUM(QUAN1) QTD, SUM(VATO1) TOTAL FROM ITENS WHERE CD_UNIDADE = ") +
                         unidade + QStringLiteral(" AND VAUN1 > 0 GROUP BY CADPRO"),
                     precos)),
  });
  mov.Junta();
}

void TDMEstoque::AtualizaEstoque() {
  // Every product with a stock or batch row in the unit, each with its batch codes. A
  // product of the movement with neither has no row to write.
  std::vector<TProdutoAplicar> produtos;
  QHash<QString, std::size_t> posicao;
  auto produto = [&](const QString &cadpro) -> TProdutoAplicar & {
    auto it = posicao.constFind(cadpro);
    if (it != posicao.constEnd()) return produtos[it.value()];
    posicao.insert(cadpro, produtos.size());
    produtos.push_back({cadpro, {}});
    return produtos.back();
  };
  {
    auto conn = NovaConexao(Params);
    const plat::SqlParamValues u{{QStringLiteral("U"), Params._Unidade}};
    conn->forEach(QStringLiteral("SELECT CADPRO FROM ESTOQUE WHERE CD_UNIDADE = :U"), u,
                  [&](const plat::Row &r) { produto(r[0].toString()); });
    TTextos textos;
    conn->forEach(QStringLiteral("SELECT CADPRO, LOTE FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U"), u,
                  [&](const plat::Row &r) { produto(r[0].toString()).lotes.push_back(textos(r[1].toString())); });
  }
  controle_->DefineTotal(static_cast<int>(produtos.size()));
  TMeuProcessoParalelo::TContexto contexto{*Params._Conexao, Params._Unidade, movimento_.get(), controle_};
  TMeuProcessoParalelo::AtualizaEstoque(contexto, produtos);
  movimento_.reset();  // the movement is not needed past this phase
}

void TDMEstoque::AtualizaDiario() {
  const QString unidade = QString::number(Params._Unidade);
  auto conn = NovaConexao(Params);
  TControleJob::Vigia vigia(controle_, *conn);
  const plat::Dataset mem =
      conn->query(QStringLiteral("SELECT MAX(DATA) AS DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = ") + unidade);
  QDate inicio(2000, 1, 1);
  if (!mem.isEmpty()) {
    const QVariant v = mem.value(0);
    const QDate ultima = v.isNull() ? QDate(1899, 12, 30) : v.toDate();
    inicio = ultima >= QDate(2000, 1, 1) ? QDate(2000, 1, 1).addDays(-30) : ultima.addDays(-30);
  }
  const QString data = plat::quoted(inicio.toString(QStringLiteral("dd.MM.yyyy")));
  plat::TransactionScope transacao(*conn);
  conn->execSQL(QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = ") + unidade +
                QStringLiteral("  AND DATA >= ") + data);
  conn->execSQL(QStringLiteral("INSERT INTO ESTOQUE_DIARIO (CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                               "QTD_SAIDAS, VLR_SAIDAS) SELECT CD_UNIDADE, CADPRO, DATA, QTD_ENTRADAS, VLR_ENTRADAS, "
                               "QTD_SAIDAS, VLR_SAIDAS FROM VDIARIO_ESTOQUE WHERE CD_UNIDADE = ") +
                unidade + QStringLiteral("  AND DATA >= ") + data);
  conn->execSQL(QStringLiteral("UPDATE ESTOQUE SET VATO1 = CAST(VATO1 AS NUMERIC(15,3)) WHERE CD_UNIDADE = ") +
                unidade);
  transacao.commit();
}
