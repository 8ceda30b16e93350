#include "stock/write/AtualizaProduto.h"

#include <optional>

#include "stock/control/Conduta.h"
#include "stock/report/Mudancas.h"
#include "stock/write/Liga.h"

TAplicador::TAplicador(const plat::ConnectionParams &params, TRegistroMudancas &registro)
    : conn_(params), registro_(registro) {
  conn_.open();
  estoque_ = std::make_unique<plat::PreparedStatement>(
      conn_, QStringLiteral("UPDATE ESTOQUE SET QUAN1 = ?, QUAN2 = ?, VATO1 = ?, VATO4 = ? "
                            "WHERE CD_UNIDADE = ? AND CADPRO = ? AND RDB$RECORD_VERSION = ? RETURNING CADPRO"));
  lote_ = std::make_unique<plat::PreparedStatement>(
      conn_, QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = ?, QSAIDA = ?, POSOLOGIA = COALESCE(?, POSOLOGIA) "
                            "WHERE CD_UNIDADE = ? AND CADPRO = ? AND LOTE = ? AND RDB$RECORD_VERSION = ? "
                            "RETURNING CADPRO"));
}

TAplicador::~TAplicador() = default;

plat::PreparedStatement &TAplicador::Prepara(std::unique_ptr<plat::PreparedStatement> &stmt, const char *sql) {
  if (!stmt) stmt = std::make_unique<plat::PreparedStatement>(conn_, QString::fromLatin1(sql));
  return *stmt;
}

namespace {

// Runs an insert of missing rows: Mudou when another transaction created one of them
// meanwhile (its key taken), Retido when one is held by an insert not yet committed; a
// refusal of the database is thrown after `recusa`, which says which rows could not be
// created. Throws plat::DbError.
TAplicador::TResultado Insere(plat::PreparedStatement &stmt, const QString &recusa) {
  try {
    stmt.execute();
    return TAplicador::TResultado::Gravado;
  } catch (const plat::DbError &e) {
    switch (Classifica(e, TLugar::Escrita)) {
      case TConduta::Refaz: return TAplicador::TResultado::Mudou;
      case TConduta::Espera: return TAplicador::TResultado::Retido;
      case TConduta::FalhaProduto:
        throw plat::DbError(QStringLiteral("%1: %2").arg(recusa, QString::fromUtf8(e.what())).toStdString(), e.code(),
                            e.sqlState(), e.kind());
      default: throw;
    }
  }
}

QString RecusaLote(const QString &codigo) {
  return QStringLiteral("a linha do lote '%1' em LOTE_UNIDADE não pôde ser criada").arg(codigo);
}

// Whether every row the plan writes is missing from the stored rows.
bool SoCriadas(const TProdutoReconstruido &r, const TProdutoGravado &g, const TDiferencaProduto &d) {
  bool so = !d.estoque || g.estoque->criada;
  for (std::size_t i : d.lotes) so = so && g.Lote(r.lotes[i].codigo)->criada;
  return so;
}

// The parts of the EXECUTE BLOCKs that create a product's rows: the input parameters of
// its ESTOQUE row and of each batch row (named by a suffix), declared in the order they
// are bound, and the inserts that read them. A batch row without a dosage text keeps
// the value the table gives a new row.
class TBlocoDeCriacao {
 public:
  void Declara(const QString &declaracao) {
    entrada_ += (entrada_.isEmpty() ? QString() : QStringLiteral(", ")) + declaracao;
  }
  // Q, R, V, W + `n`: QUAN1, QUAN2, VATO1, VATO4.
  void DeclaraEstoque(const QString &n) {
    Declara(QStringLiteral("Q%1 TYPE OF COLUMN ESTOQUE.QUAN1 = ?, R%1 TYPE OF COLUMN ESTOQUE.QUAN2 = ?, "
                           "V%1 TYPE OF COLUMN ESTOQUE.VATO1 = ?, W%1 TYPE OF COLUMN ESTOQUE.VATO4 = ?")
                .arg(n));
  }
  static QString InsereEstoque(const QString &produto, const QString &n) {
    return QStringLiteral(
               "INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2, VATO1, VATO4) "
               "VALUES (:U, :%1, :Q%2, :R%2, :V%2, :W%2); ")
        .arg(produto, n);
  }
  // L, D, E, S + `n`: LOTE, VALIDADE, QENTRADA, QSAIDA; O + `n`, POSOLOGIA, when asked.
  void DeclaraLote(const QString &n, bool posologia) {
    Declara(QStringLiteral("L%1 TYPE OF COLUMN LOTE_UNIDADE.LOTE = ?, D%1 TYPE OF COLUMN LOTE_UNIDADE.VALIDADE = ?, "
                           "E%1 TYPE OF COLUMN LOTE_UNIDADE.QENTRADA = ?, S%1 TYPE OF COLUMN LOTE_UNIDADE.QSAIDA = ?")
                .arg(n));
    if (posologia) Declara(QStringLiteral("O%1 TYPE OF COLUMN LOTE_UNIDADE.POSOLOGIA = ?").arg(n));
  }
  static QString InsereLote(const QString &produto, const QString &n, bool posologia) {
    return QStringLiteral(
               "INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, VALIDADE, QENTRADA, QSAIDA%3) "
               "VALUES (:U, :%1, :L%2, :D%2, :E%2, :S%2%4); ")
        .arg(produto, n, posologia ? QStringLiteral(", POSOLOGIA") : QString(),
             posologia ? QStringLiteral(", :O%1").arg(n) : QString());
  }
  void Corpo(const QString &texto) { corpo_ += texto; }
  QString Sql() const {
    return QStringLiteral("EXECUTE BLOCK (") + entrada_ + QStringLiteral(") AS BEGIN ") + corpo_ +
           QStringLiteral("END");
  }

 private:
  QString entrada_, corpo_;
};

// The statement that creates the rows of one product of this shape: its ESTOQUE row
// when `estoque`, then a batch row for each of `posologias` (with a dosage text where
// true). Parameters: U, P, then the rows' in that order.
QString SqlCria(bool estoque, const std::vector<bool> &posologias) {
  TBlocoDeCriacao b;
  b.Declara(QStringLiteral("U TYPE OF COLUMN ESTOQUE.CD_UNIDADE = ?, P TYPE OF COLUMN ESTOQUE.CADPRO = ?"));
  if (estoque) {
    b.DeclaraEstoque(QString());
    b.Corpo(TBlocoDeCriacao::InsereEstoque(QStringLiteral("P"), QString()));
  }
  for (std::size_t k = 0; k < posologias.size(); ++k) {
    const QString n = QString::number(k);
    b.DeclaraLote(n, posologias[k]);
    b.Corpo(TBlocoDeCriacao::InsereLote(QStringLiteral("P"), n, posologias[k]));
  }
  return b.Sql();
}

// The statement that creates the rows of TAplicador::kJuntas products, each in a slot of
// its own, in the order a product's own statement creates them: its ESTOQUE row (when
// its flag C is 1), then its batch rows. A slot without a product code, or a batch slot
// without a batch code, creates nothing.
QString SqlCriaJuntas() {
  TBlocoDeCriacao b;
  b.Declara(QStringLiteral("U TYPE OF COLUMN ESTOQUE.CD_UNIDADE = ?"));
  for (std::size_t k = 0; k < TAplicador::kJuntas; ++k) {
    const QString p = QStringLiteral("P%1").arg(k);
    b.Declara(QStringLiteral("%1 TYPE OF COLUMN ESTOQUE.CADPRO = ?, C%2 SMALLINT = ?").arg(p).arg(k));
    b.DeclaraEstoque(QString::number(k));
    b.Corpo(QStringLiteral("IF (%1 IS NOT NULL) THEN BEGIN IF (C%2 = 1) THEN ").arg(p).arg(k) +
            TBlocoDeCriacao::InsereEstoque(p, QString::number(k)));
    for (std::size_t j = 0; j < TAplicador::kLotesJuntos; ++j) {
      const QString n = QStringLiteral("%1_%2").arg(k).arg(j);
      b.DeclaraLote(n, true);
      b.Corpo(QStringLiteral("IF (L%1 IS NOT NULL) THEN IF (O%1 IS NULL) THEN ").arg(n) +
              TBlocoDeCriacao::InsereLote(p, n, false) + QStringLiteral("ELSE ") +
              TBlocoDeCriacao::InsereLote(p, n, true));
    }
    b.Corpo(QStringLiteral("END "));
  }
  return b.Sql();
}

}  // namespace

bool TAplicador::Juntavel(const TProdutoGravado &gravado, const TPlanoProduto &plano) {
  const TDiferencaProduto &d = plano.diferenca;
  return !d.vazia() && d.lotes.size() <= kLotesJuntos && SoCriadas(plano.reconstruido, gravado, d);
}

bool TAplicador::CriaJuntas(int unidade, std::vector<TCriacao> &criacoes) {
  if (semJuntas_ || criacoes.empty() || criacoes.size() > kJuntas) return false;
  if (!juntas_) {
    try {
      juntas_ = std::make_unique<plat::PreparedStatement>(conn_, SqlCriaJuntas());
    } catch (const plat::DbError &e) {
      if (Classifica(e, TLugar::Juntas) != TConduta::Sozinhos) throw;
      semJuntas_ = true;  // each product by its own statement, as before
      return false;
    }
  }
  plat::PreparedStatement &stmt = *juntas_;
  int i = LigaDesde(stmt, 0, unidade);
  auto nulos = [&stmt, &i](int n) {
    for (int k = 0; k < n; ++k) stmt.setNull(i++);
  };
  for (std::size_t k = 0; k < kJuntas; ++k) {
    if (k >= criacoes.size()) {
      nulos(6 + 5 * static_cast<int>(kLotesJuntos));
      continue;
    }
    const TProdutoReconstruido &r = criacoes[k].plano.reconstruido;
    const TProdutoGravado &g = criacoes[k].gravado;
    const TDiferencaProduto &d = criacoes[k].plano.diferenca;
    i = LigaDesde(stmt, i, criacoes[k].produto, d.estoque ? 1 : 0);
    if (d.estoque)
      i = LigaDesde(stmt, i, r.quan1, r.quan2, r.vato1, r.vato4);
    else
      nulos(4);
    for (std::size_t j = 0; j < kLotesJuntos; ++j) {
      if (j >= d.lotes.size()) {
        nulos(5);
        continue;
      }
      const TLoteReconstruido &l = r.lotes[d.lotes[j]];
      const TLinhaLote &s = *g.Lote(l.codigo);
      i = LigaDesde(stmt, i, s.codigo, s.validade, l.entrada, l.saida,
                    l.posologia.isEmpty() ? std::nullopt : std::optional<QString>(l.posologia));
    }
  }
  Corrida();
  try {
    stmt.execute();
  } catch (const plat::DbError &e) {
    const TConduta conduta = Classifica(e, TLugar::Juntas);
    if (conduta == TConduta::PerdeConexao) Aborta();
    if (conduta != TConduta::Sozinhos) throw;
    return false;  // undone whole: the run and its other products stay
  }
  for (TCriacao &c : criacoes) Guarda(c.produto, c.gravado, c.plano.diferenca);
  return true;
}

TAplicador::TResultado TAplicador::Cria(int unidade, const QString &produto, const TProdutoReconstruido &r,
                                        const TProdutoGravado &g, const TDiferencaProduto &d) {
  QString forma = d.estoque ? QStringLiteral("E") : QString();
  for (std::size_t i : d.lotes) forma += r.lotes[i].posologia.isEmpty() ? QLatin1Char('S') : QLatin1Char('P');
  auto &stmt = criacoes_[forma];
  if (!stmt) {
    std::vector<bool> posologias;
    for (std::size_t k : d.lotes) posologias.push_back(!r.lotes[k].posologia.isEmpty());
    stmt = std::make_unique<plat::PreparedStatement>(conn_, SqlCria(d.estoque, posologias));
  }
  int i = LigaDesde(*stmt, 0, unidade, produto);
  if (d.estoque) i = LigaDesde(*stmt, i, r.quan1, r.quan2, r.vato1, r.vato4);
  for (std::size_t k : d.lotes) {
    const TLoteReconstruido &l = r.lotes[k];
    const TLinhaLote &s = *g.Lote(l.codigo);
    i = LigaDesde(*stmt, i, s.codigo, s.validade, l.entrada, l.saida);
    if (!l.posologia.isEmpty()) i = LigaDesde(*stmt, i, l.posologia);
  }
  // One statement is undone whole when it fails: nothing to roll back here.
  try {
    return Insere(*stmt, QStringLiteral("as linhas do produto não puderam ser criadas"));
  } catch (const plat::DbError &e) {
    if (Classifica(e, TLugar::Escrita) == TConduta::PerdeConexao) Aborta();
    throw;
  }
}

TAplicador::TResultado TAplicador::Grava(int unidade, const QString &produto, const TProdutoGravado &gravado,
                                         TPlanoProduto plano) {
  Corrida();
  const TResultado r = Escreve(unidade, produto, plano.reconstruido, gravado, plano.diferenca);
  if (r == TResultado::Gravado) Guarda(produto, gravado, plano.diferenca);
  return r;
}

TAplicador::TResultado TAplicador::Escreve(int unidade, const QString &produto, const TProdutoReconstruido &r,
                                           const TProdutoGravado &g, const TDiferencaProduto &d) {
  if (SoCriadas(r, g, d)) return Cria(unidade, produto, r, g, d);
  // The product's own savepoint: undone when the product is not written, so the run's
  // other products stay.
  std::optional<plat::Savepoint> ponto;
  try {
    ponto.emplace(conn_, QStringLiteral("PRODUTO"));
  } catch (...) {
    Aborta();  // without its savepoint the product could not be undone alone: the run goes
    throw;
  }
  try {
    TResultado resultado = TResultado::Gravado;
    if (d.estoque && g.estoque->criada) {
      plat::PreparedStatement &stmt = Prepara(novoEstoque_,
                                              "INSERT INTO ESTOQUE (QUAN1, QUAN2, VATO1, VATO4, CD_UNIDADE, CADPRO) "
                                              "VALUES (?, ?, ?, ?, ?, ?)");
      Liga(stmt, r.quan1, r.quan2, r.vato1, r.vato4, unidade, produto);
      resultado = Insere(stmt, QStringLiteral("a linha de ESTOQUE não pôde ser criada"));
    } else if (d.estoque) {
      Liga(*estoque_, r.quan1, r.quan2, r.vato1, r.vato4, unidade, produto, g.estoque->versao);
      if (!estoque_->executeReturning()) resultado = TResultado::Mudou;
    }
    for (std::size_t i = 0; resultado == TResultado::Gravado && i < d.lotes.size(); ++i) {
      const TLoteReconstruido &l = r.lotes[d.lotes[i]];
      const TLinhaLote &s = *g.Lote(l.codigo);
      if (s.criada) {
        // Without a dosage text the column keeps the value the table gives a new row.
        if (l.posologia.isEmpty()) {
          plat::PreparedStatement &stmt =
              Prepara(novoLoteSemPosologia_,
                      "INSERT INTO LOTE_UNIDADE (QENTRADA, QSAIDA, CD_UNIDADE, CADPRO, LOTE, VALIDADE) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
          Liga(stmt, l.entrada, l.saida, unidade, produto, s.codigo, s.validade);
          resultado = Insere(stmt, RecusaLote(s.codigo));
        } else {
          plat::PreparedStatement &stmt =
              Prepara(novoLote_,
                      "INSERT INTO LOTE_UNIDADE (QENTRADA, QSAIDA, CD_UNIDADE, CADPRO, LOTE, VALIDADE, POSOLOGIA) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
          Liga(stmt, l.entrada, l.saida, unidade, produto, s.codigo, s.validade, l.posologia);
          resultado = Insere(stmt, RecusaLote(s.codigo));
        }
        continue;
      }
      // A dosage text only where the movement gives one (null keeps the column's).
      Liga(*lote_, l.entrada, l.saida, l.posologia.isEmpty() ? std::nullopt : std::optional<QString>(l.posologia),
           unidade, produto, s.codigo, s.versao);
      if (!lote_->executeReturning()) resultado = TResultado::Mudou;
    }
    if (resultado == TResultado::Gravado)
      ponto->keep();
    else
      ponto->undo();
    return resultado;
  } catch (const plat::DbError &e) {
    ponto.reset();  // undone; when that fails, the run is rolled back whole
    const TConduta conduta = Classifica(e, TLugar::Escrita);
    if (conduta == TConduta::PerdeConexao) Aborta();
    // Another transaction holds a row it changed and has not ended (a NO WAIT update
    // meets it as an update conflict): the product is rebuilt again once it ends.
    if (conduta == TConduta::Espera && conn_.inTransaction()) return TResultado::Retido;
    throw;
  }
}

void TAplicador::AbreCorrida(plat::TransactionMode mode, int espera) {
  if (corrida_ && conn_.inTransaction()) return;
  // A run the server rolled back (a savepoint that could not be undone) is handed back
  // by Desfaz() before another starts: its products were not written.
  if (!produtos_.empty()) throw plat::Error(plat::ErrorKind::Internal, "a corrida perdida não foi desfeita");
  corrida_.reset();
  corrida_ = std::make_unique<TTransacaoAuditada>(conn_, registro_, mode, espera);
}

void TAplicador::Corrida() {
  // A row another transaction holds is not waited for here: the run would keep the rows
  // of its other products locked meanwhile. The product is rebuilt again instead.
  AbreCorrida(plat::TransactionMode::ReadWriteNoWait);
  if (produtos_.empty()) aberta_ = std::chrono::steady_clock::now();  // the run's first held rows
}

void TAplicador::Guarda(const QString &produto, const TProdutoGravado &gravado, const TDiferencaProduto &diferenca) {
  corrida_->mudancas().RegistraProduto(gravado, diferenca);
  produtos_.push_back(produto);
}

int TAplicador::Confirma() {
  if (!corrida_) return 0;
  corrida_->commit();  // when it throws, the run is rolled back; Desfaz() hands its products back
  corrida_.reset();
  const int n = static_cast<int>(produtos_.size());
  produtos_.clear();
  return n;
}

std::chrono::steady_clock::duration TAplicador::Aberta() const {
  return produtos_.empty() ? std::chrono::steady_clock::duration{} : std::chrono::steady_clock::now() - aberta_;
}

void TAplicador::Aborta() {
  if (corrida_) corrida_->rollback();  // the products stay listed for Desfaz()
}

std::vector<QString> TAplicador::Desfaz() {
  corrida_.reset();
  std::vector<QString> perdidos = std::move(produtos_);
  produtos_.clear();
  return perdidos;
}
