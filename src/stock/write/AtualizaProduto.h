#pragma once
// The per-product write: the rows of one product that differ from their rebuilt values,
// written in one transaction, each row only while it still holds the record version
// that the comparison read. A row that another transaction changed since then (a
// movement recorded meanwhile) is not overwritten: the product is rolled back whole and
// the caller rebuilds it again from its movement as it then stands.
//
// TAplicador keeps one attachment and its prepared statements for the whole phase, one
// applier per thread. Products are written in runs: one transaction holds a run of
// products, each product under a savepoint of its own. A product that fails or must be
// rebuilt again is rolled back to its savepoint alone, so it keeps its old totals and
// the others of the run go on; Confirma() commits the run whole. Each product's rows
// therefore change together or not at all, while the server writes one commit per run
// instead of one per product.
//
// A row missing from the stored rows (`criada`) is inserted with its rebuilt values in
// the product's transaction: a row another transaction created meanwhile makes the
// insert fail on its key, and the product is rebuilt again like any other that changed.
// A product whose written rows are all missing (a unit without totals yet) is created
// with one EXECUTE BLOCK: one statement is undone whole when it fails, so it needs no
// savepoint, and the server gets one message for all of the product's rows. Up to
// kJuntas such products are created together by one statement (CriaJuntas): a unit
// without totals pays one round trip per kJuntas products instead of one per product.
// When the database refuses it (a key another transaction took, a row it holds, a
// value refused), that statement is undone whole and each product is written alone, so
// each gets the outcome it would have had by itself.
//
// The applier is also the one writer of what changed: the products of a run say their
// changes to the job's TRegistroMudancas just before the run commits (Confirma), and
// are confirmed after; a run rolled back hands its products back (Desfaz).
//
// Thread rule: an applier belongs to one thread at a time; its connection's cancel()
// may be called from any thread.

#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "db/Connection.h"
#include "db/PreparedStatement.h"
#include "stock/plan/Plano.h"
#include "stock/report/TransacaoAuditada.h"

class TAplicador {
 public:
  // Attaches with `params` (a copy) and prepares the statements. What the runs change is
  // said to `registro`, which must outlive the applier. Throws plat::DbError.
  TAplicador(const plat::ConnectionParams &params, TRegistroMudancas &registro);
  ~TAplicador();

  enum class TResultado {
    Gravado,  // in the open run
    Mudou,    // a row no longer has the version in `gravado`, or a missing one exists now
    Retido,   // another transaction holds one of its rows (changed, not yet ended)
  };
  // Writes the rows the plan says differ (their rebuilt values) in the current run
  // (started when none is open, without waiting for locked rows): updates where
  // `gravado` has the row, inserts where it is missing (`criada`). Unless Gravado the
  // product was rolled back. Throws the error that rolled the product back (a refused
  // insert says which row could not be created); the run stays open unless the
  // attachment is gone.
  TResultado Grava(int unidade, const QString &produto, const TProdutoGravado &gravado, TPlanoProduto plano);
  // A product to create together with others: its rows as read (with those it is given)
  // and its plan.
  struct TCriacao {
    QString produto;
    TProdutoGravado gravado;
    TPlanoProduto plano;
  };
  static constexpr std::size_t kJuntas = 8;       // products per statement
  static constexpr std::size_t kLotesJuntos = 6;  // batch rows of each of them, at most
  // Whether the plan may be created with others: every row it writes is missing, and it
  // writes at most kLotesJuntos batch rows.
  static bool Juntavel(const TProdutoGravado &gravado, const TPlanoProduto &plano);
  // Creates the rows of at most kJuntas products Juntavel() accepts, with one statement,
  // in the current run (started as Grava starts it). True: every one was written and is
  // in the run. False: nothing was written (the database refused the statement, or this
  // database cannot take it); the caller writes each product alone with Grava, which
  // says what became of it. Throws plat::DbError when the attachment is lost (the run is
  // then rolled back) or the statement was cancelled; none of them was written.
  bool CriaJuntas(int unidade, std::vector<TCriacao> &criacoes);
  // Opens the run now in `mode` (waiting on locks for at most `espera` seconds), unless
  // one is open: what the caller reads in it next belongs to the run. Throws plat::DbError.
  void AbreCorrida(plat::TransactionMode mode, int espera = 0);
  // Commits the run (TTransacaoAuditada: its products' changes written before the
  // commit, confirmed after); returns how many products it held. Throws the error that
  // stopped it; the run is then rolled back, and Desfaz() hands its products back.
  int Confirma();
  // Rolls the open run back, if any, and returns the products it held (none of them
  // written); never throws.
  std::vector<QString> Desfaz();
  // Products written in the open run, and how long it has held their rows.
  std::size_t NaCorrida() const { return produtos_.size(); }
  std::chrono::steady_clock::duration Aberta() const;
  // A run holds its products' rows until it commits, and a dispensing that meets one
  // waits for that: a run is committed once it holds kCorrida products or has held rows
  // for kCorridaMaxima, whichever comes first. Longa() says it is due.
  static constexpr std::size_t kCorrida = 100;
  static constexpr std::chrono::milliseconds kCorridaMaxima{100};
  bool Longa() const { return NaCorrida() >= kCorrida || Aberta() >= kCorridaMaxima; }

  plat::Connection &conexao() { return conn_; }

 private:
  plat::Connection conn_;
  TRegistroMudancas &registro_;
  std::unique_ptr<TTransacaoAuditada> corrida_;   // the open run, its changes held in it
  std::vector<QString> produtos_;                 // the open run's products
  std::chrono::steady_clock::time_point aberta_;  // when the open run's first product was written
  void Corrida();                                 // the open run, started without waiting for locks when none is open
  // A product written in the open run: its changes held for the run's commit.
  void Guarda(const QString &produto, const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);
  void Aborta();  // rolls the run back, keeping its products for Desfaz(); never throws
  TResultado Escreve(int unidade, const QString &produto, const TProdutoReconstruido &reconstruido,
                     const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);
  std::unique_ptr<plat::PreparedStatement> estoque_, lote_;
  // Prepared when first needed: a unit whose rows exist never inserts.
  std::unique_ptr<plat::PreparedStatement> novoEstoque_, novoLote_, novoLoteSemPosologia_;
  plat::PreparedStatement &Prepara(std::unique_ptr<plat::PreparedStatement> &stmt, const char *sql);
  // A product all of whose written rows are missing: created with one statement.
  TResultado Cria(int unidade, const QString &produto, const TProdutoReconstruido &reconstruido,
                  const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);
  // The creating statements, one per shape (an ESTOQUE row or not; each batch row with a
  // dosage text or without), prepared once each.
  std::map<QString, std::unique_ptr<plat::PreparedStatement>> criacoes_;
  // The statement that creates kJuntas products, prepared when first needed; `semJuntas_`
  // once the database would not prepare it (its parameters too long for one message).
  std::unique_ptr<plat::PreparedStatement> juntas_;
  bool semJuntas_ = false;
};
