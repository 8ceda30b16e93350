#include "stock/uDMEstoque.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <optional>

#include "base/FreeMemory.h"
#include "base/TaskPool.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "db/PreparedStatement.h"
#include "stock/control/Conduta.h"
#include "stock/report/TransacaoAuditada.h"
#include "stock/unit/Carga.h"
#include "stock/unit/Criacoes.h"
#include "stock/unit/Gravado.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"
#include "stock/write/AtualizaProduto.h"
#include "stock/write/Diario.h"
#include "stock/write/Liga.h"
#include "stock/write/TMeuProcessoParalelo.h"
#include "stock/write/TravaUnidade.h"

namespace {

// A connection of the job's own, open, from a copy of the job's parameter set.
std::unique_ptr<plat::Connection> NovaConexao(const pDMEstoque &params) {
  auto conn = std::make_unique<plat::Connection>(params._Conexao);
  conn->open();
  return conn;
}

// A reset or snapshot statement that waited past the lock timeout says so plainly.
[[noreturn]] void Relanca(const plat::DbError &e, const pDMEstoque &p) {
  if (!e.lockTimeout()) throw e;
  throw EstoqueError(QStringLiteral("uma linha da unidade %1 estava bloqueada por outra transação e a espera passou "
                                    "de %2 s (URE_LOCK_TIMEOUT): %3")
                         .arg(p._Unidade)
                         .arg(p._Conexao.bounds().lock.count())
                         .arg(QString::fromUtf8(e.what()))
                         .toStdString(),
                     plat::ErrorKind::LockTimeout);
}

}  // namespace

// The daily rows, compared and written while the other phases run: its connection and
// transaction stay open until AtualizaDiario commits them, or the job ends without
// (the transaction then rolls back).
struct TDMEstoque::TDiarioEmCurso {
  std::unique_ptr<plat::Connection> conn;
  std::unique_ptr<TControleJob::Vigia> vigia;
  std::unique_ptr<TTransacaoAuditada> transacao;
  TColunas colunas;
  TDiario diario;
  plat::TaskRef leitura;

  ~TDiarioEmCurso() {
    if (leitura) leitura->wait();
  }
};

// A redo round's products as read: their rows (one TGravado per statement's products)
// and their movement.
struct TDMEstoque::TLidos {
  std::size_t porLeitura = 0;      // products per statement: gravados[i] holds those from i * porLeitura
  std::vector<TGravado> gravados;  // one per statement's products
  TMovimento mov;
};

TDMEstoque::TDMEstoque(QObject *AOwner, pDMEstoque vParams, TControleJob *controle)
    : QObject(AOwner), Params(std::move(vParams)), controle_(controle ? controle : &proprio_) {
  // Every connection of the job leaves the old record versions it meets to the launching
  // system's transactions and the server's collector. Cleaning them is what kept a
  // dispensing waiting on the job: the counters' own updates leave them on the pages the
  // job reads (the unit's rows, each group's), and the counters need those pages next.
  Params._Conexao.setNoGarbageCollect(true);
  Trabalha();
}

void TDMEstoque::Trabalha() {
  std::optional<TTravaUnidade> propria;
  if (!Params._Trava) propria.emplace(Params._Conexao, Params._Unidade);
  // A server that restarts drops the guard's attachment with the others: it is taken
  // again before the job goes on, or the job stops (another job took the unit meanwhile).
  TTravaUnidade *trava = Params._Trava ? Params._Trava.get() : &*propria;
  controle_->AoVoltar([trava] { trava->Retoma(); });
  struct Esquece {
    TControleJob *c;
    ~Esquece() { c->AoVoltar({}); }
  } esquece{controle_};
  {
    // A unit with neither movement nor stock is no job: said as the check says it.
    auto conn = NovaConexao(Params);
    if (!TemMovimentoOuEstoque(*conn, Params._Unidade)) {
      throw EstoqueError(
          QStringLiteral("a unidade %1 não tem movimento nem estoque neste banco").arg(Params._Unidade).toStdString(),
          plat::ErrorKind::BadInput);
    }
  }
  if (!Params._PastaMudancas.isEmpty()) {
    const QString nome = QStringLiteral("estoque-unidade%1-%2.csv")
                             .arg(Params._Unidade)
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    controle_->DefineMudancas(std::make_unique<TRegistroMudancas>(QDir(Params._PastaMudancas).filePath(nome)));
  }
  diario_ = std::make_unique<TDiarioEmCurso>();
  diario_->leitura = plat::TaskPool::defaultPool().run([this] { LeDiario(); });
  LeUnidade();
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
  controle_->Mudancas().Fecha();
  if (!resumo.isEmpty()) throw EstoqueError(resumo.toStdString());
}

TDMEstoque::~TDMEstoque() = default;

void TDMEstoque::VerificaParada() const {
  if (!controle_->Parando()) return;
  if (const QString causa = controle_->Causa(); !causa.isEmpty()) {
    throw EstoqueError(causa.toStdString(), plat::ErrorKind::Connection);
  }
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

void TDMEstoque::LeUnidade() {
  // The first reads keep nothing on the server (the placeholder batch codes commit in a
  // transaction of their own, and are found done when read again): a server that goes
  // away during them is waited for, and they are made again from the start, a few times
  // at most.
  constexpr int kTentativas = 3;
  for (int tentativa = 1;; ++tentativa) {
    try {
      Executa("Iniciar", [this] { Iniciar(); });
      Executa("CarregaTemp", [this] { CarregaTemp(); });
      return;
    } catch (const std::exception &e) {
      for (const plat::TaskRef &t : cargas_.tarefas) t->wait();  // they fill movimento_
      cargas_.tarefas.clear();
      // A load's error comes gathered with the others: the first is the cause.
      std::exception_ptr causa = std::current_exception();
      if (const auto *juntos = dynamic_cast<const plat::AggregateError *>(&e); juntos && !juntos->errors().empty()) {
        causa = juntos->errors().front();
      }
      bool volta = false;
      try {
        std::rethrow_exception(causa);
      } catch (const std::exception &x) {
        volta = tentativa < kTentativas && Classifica(x, TLugar::Inicio) == TConduta::PerdeConexao &&
                controle_->AguardaServidor(Params._Conexao, x);
      } catch (...) {
      }
      if (!volta) throw;
    }
  }
}

void TDMEstoque::Iniciar() {
  const int unidade = Params._Unidade;
  // The stored rows' stamps first, in one snapshot, then the movement: a row whose
  // version is the same when its product is applied received no movement in between.
  // What counts is that the rows' snapshot is taken before the loads start theirs: the
  // stamps are read while the movement loads. Only the stamps and which rows exist are
  // kept; each group of the apply reads its products' values when it starts.
  movimento_ = std::make_unique<TMovimento>();
  auto conn = NovaConexao(Params);  // the stamps', then the rows to create's
  TControleJob::Vigia vigia(controle_, *conn);
  colunas_ = LeColunas(*conn);
  {
    plat::TransactionScope leitura(*conn, plat::TransactionMode::ReadOnlySnapshot);
    for (TCarga c : {TCarga::Entradas, TCarga::Saidas, TCarga::Precos}) {
      cargas_.tarefas.push_back(plat::TaskPool::defaultPool().run([this, c, unidade, mov = movimento_.get()] {
        auto conn = NovaConexao(Params);
        TControleJob::Vigia vigia(controle_, *conn);
        Carrega(c, *conn, unidade, *mov);
      }));
    }
    inicio_ = std::make_unique<TCarimbos>(TCarimbos::Le(*conn, unidade));
  }

  // The rows the unit misses, from one grouping of the unit's lines held against the
  // rows just read, kept as rows to create. They are not created here: each product's
  // apply inserts its missing rows with their rebuilt values, in the product's own
  // transaction, so a row is written once and a product that fails or is never reached
  // is left without rows rather than with zeros. A row another transaction creates
  // meanwhile changes the product's stamp (or takes the key of the insert), and the
  // product is rebuilt again.
  {
    plat::TransactionScope leitura(*conn, plat::TransactionMode::ReadOnlySnapshot);
    criacoes_ = std::make_unique<TCriacoes>(CriacoesDasLinhas(*conn, unidade, *inicio_));
    if (criacoes_->semLote.empty()) return;  // no line without a batch code: nothing to stamp
  }
  // The placeholder batch codes, in one snapshot: the lines read are exactly the lines
  // changed. Each stamped line is said only when the changes are detailed (a changes
  // file); otherwise only counted.
  std::vector<TMudanca> carimbos;
  long carimbados = 0;
  const bool detalha = controle_->Mudancas().Detalha();
  plat::waitForAll({plat::TaskPool::defaultPool().run([this, unidade, detalha, &carimbos, &carimbados] {
    try {
      auto conn = NovaConexao(Params);
      TControleJob::Vigia vigia(controle_, *conn);
      TTransacaoAuditada transacao(*conn, controle_->Mudancas(), plat::TransactionMode::Snapshot);
      const plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
      const QString onde = QStringLiteral(" FROM ITENS WHERE (LOTE IS NULL OR LOTE = '') AND CD_UNIDADE = :U");
      const QString atualiza = QStringLiteral("UPDATE ITENS SET LOTE = '000000000000'") + onde.mid(11);
      if (!detalha) {  // counted by the update itself: one pass over the lines
        carimbados = static_cast<long>(conn->execSQL(atualiza, u));
        transacao.mudancas().Conta(TRegistroMudancas::Itens, carimbados, 0);
        transacao.commit();
        return;
      }
      conn->forEach(QStringLiteral("SELECT CADPRO, LOTE") + onde, u, [&](const plat::Row &r) {
        ++carimbados;
        TMudanca m;
        m.tabela = QStringLiteral("ITENS");
        m.unidade = unidade;
        m.produto = r[0].toString();
        m.coluna = QStringLiteral("LOTE");
        m.antes = r[1].toString();
        m.depois = kLotePadrao;
        carimbos.push_back(std::move(m));
      });
      if (carimbados > 0) conn->execSQL(atualiza, u);
      transacao.mudancas().Registra(carimbos);
      transacao.mudancas().Conta(TRegistroMudancas::Itens, carimbados, 0);
      transacao.commit();
    } catch (const plat::DbError &e) {
      Relanca(e, Params);
    }
  })});
}

void TDMEstoque::CarregaTemp() {
  const std::vector<plat::TaskRef> tarefas = std::move(cargas_.tarefas);
  cargas_.tarefas.clear();
  plat::waitForAll(tarefas);
  movimento_->Junta();
}

void TDMEstoque::AtualizaEstoque() {
  // Every product with a stock or batch row in the unit before the loads, in the order
  // of their codes, then the products without a row that the apply gives rows to. A
  // product with no row and none to create has nothing to write: rows another
  // transaction gives it meanwhile carry that transaction's movement. A product given
  // rows that another transaction created since meets them by their keys when it
  // creates them, and is rebuilt again.
  std::vector<QString> ordem = inicio_->Ordem();
  if (ordem.empty()) {
    ordem = std::move(criacoes_->produtos);  // a unit without rows: all of them, listed once
  } else {
    ordem.reserve(ordem.size() + criacoes_->produtos.size());
    for (const QString &p : criacoes_->produtos) {
      if (!inicio_->TemProduto(p)) ordem.push_back(p);
    }
  }
  controle_->DefineTotal(static_cast<int>(ordem.size()));
  TMeuProcessoParalelo::TContexto contexto{Params._Conexao, Params._Unidade, movimento_.get(), inicio_.get(),
                                           &colunas_,       controle_,       criacoes_.get()};
  std::vector<QString> refazer = TMeuProcessoParalelo::AtualizaEstoque(contexto, ordem);
  movimento_.reset();  // the movement is not needed past this phase
  inicio_.reset();
  criacoes_.reset();
  Refaz(std::move(refazer));
}

void TDMEstoque::Refaz(std::vector<QString> produtos) {
  if (produtos.empty()) return;
  controle_->ProdutosRefeitos(static_cast<int>(produtos.size()));
  if (controle_->Parando()) return controle_->NaoAlcancados(produtos);
  // The redo's attachment, made again when the server went away and came back.
  std::unique_ptr<TAplicador> aplicadorAtual;
  std::unique_ptr<TControleJob::Vigia> vigia;
  auto novoAplicador = [&] {
    vigia.reset();
    aplicadorAtual = std::make_unique<TAplicador>(Params._Conexao, controle_->Mudancas());
    vigia = std::make_unique<TControleJob::Vigia>(controle_, aplicadorAtual->conexao());
  };
  // A new attachment after the server came back; when it cannot be made, `perdidos`
  // fail with that error (kept in erroRenova), and false.
  QString erroRenova;
  auto renova = [&](const std::vector<QString> &perdidos) {
    try {
      novoAplicador();
      return true;
    } catch (const std::exception &e) {
      erroRenova = QString::fromUtf8(e.what());
      for (const QString &p : perdidos) controle_->ProdutoFalhou(p, erroRenova);
      return false;
    }
  };
  for (int tentativa = 1;; ++tentativa) {
    try {
      novoAplicador();
      acessoLinhas_ = AcessoDasLinhas(aplicadorAtual->conexao());
      break;
    } catch (const std::exception &e) {
      // The server away as the redo starts: waited for, as anywhere in the job; not
      // back, the products keep their old totals, each named.
      if (tentativa < 3 && Classifica(e, TLugar::Refaz) == TConduta::PerdeConexao &&
          controle_->AguardaServidor(Params._Conexao, e))
        continue;
      if (controle_->Parando()) return controle_->NaoAlcancados(produtos);
      for (const QString &p : produtos) controle_->ProdutoFalhou(p, QString::fromUtf8(e.what()));
      return;
    }
  }
  const int espera = aplicadorAtual->conexao().lockTimeout() > 0 ? aplicadorAtual->conexao().lockTimeout() : 60;
  // One bound for the whole redo, however many products are held: each wait for a held
  // product lasts only as long as the bound has left, and the holders are waited for in
  // the same stretch of time (products one transaction holds are let go together).
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(espera);
  auto resta = [&prazo] {
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(prazo - std::chrono::steady_clock::now()).count());
  };
  auto falha = [&](const QString &p) {
    controle_->ProdutoFalhou(
        p, QStringLiteral("as linhas do produto mudaram ou ficaram bloqueadas por outra transação por mais de %1 s "
                          "(URE_LOCK_TIMEOUT); o produto mantém os totais anteriores")
               .arg(espera));
  };
  std::vector<QString> pendentes = std::move(produtos);
  constexpr int kVoltas = 5;  // returns of the server the redo goes on after
  int voltas = 0;
  while (!pendentes.empty()) {
    TRodada rodada = RodadaRefaz(*aplicadorAtual, pendentes, 0);
    if (rodada.perdeuConexao) {
      if (++voltas > kVoltas) {  // a server that keeps going away: given up
        for (const QString &p : rodada.mudaram) {
          controle_->ProdutoFalhou(p, QStringLiteral("o servidor saiu do ar %1 vezes durante o refazer; o produto "
                                                     "mantém os totais anteriores")
                                          .arg(voltas));
        }
        break;
      }
      if (!renova(rodada.mudaram)) return;
      pendentes = std::move(rodada.mudaram);
      continue;
    }
    // A product another transaction holds: its lock waited for alone, then the product
    // read and written under it at once.
    for (std::size_t i = 0; i < rodada.retidos.size(); ++i) {
      const QString &p = rodada.retidos[i];
      if (controle_->Parando()) {  // they keep their old totals; the job says it stopped
        controle_->NaoAlcancados(rodada.retidos.data() + i, rodada.retidos.data() + rodada.retidos.size());
        controle_->NaoAlcancados(rodada.mudaram);
        return;
      }
      if (resta() <= 0) {
        // Held through the wait spent on the products before it: waited for too.
        controle_->EsperouRetidos({}, {p});
        falha(p);
        continue;
      }
      const TRodada r = RodadaRefaz(*aplicadorAtual, {p}, resta());
      if (r.perdeuConexao && !renova(r.mudaram)) {
        for (std::size_t j = i + 1; j < rodada.retidos.size(); ++j) rodada.mudaram.push_back(rodada.retidos[j]);
        for (const QString &q : rodada.mudaram) controle_->ProdutoFalhou(q, erroRenova);
        return;
      }
      rodada.mudaram.insert(rodada.mudaram.end(), r.mudaram.begin(), r.mudaram.end());
      for (const QString &q : r.retidos) falha(q);  // held past the bound
    }
    if (controle_->Parando()) return controle_->NaoAlcancados(rodada.mudaram);
    pendentes = std::move(rodada.mudaram);
    if (resta() > 0) continue;
    for (const QString &p : pendentes) falha(p);  // changed again and again
    break;
  }
}

// The products' rows (by their keys), the rows they miss and their movement, as many
// products per statement as the way to their lines allows: a round of a thousand
// products costs one pass over the unit's lines per read where ITENS has no index on
// the code, never one per product. Those passes run side by side: the entries and the
// exits on connections of their own, each in a transaction that starts after the stored
// rows were read (a movement committed in between changes a row's version, and the
// product is rebuilt again), the rows to create and the prices here.
void TDMEstoque::LeProdutos(plat::Connection &conn, const std::vector<QString> &produtos, TLidos &lidos) {
  const int unidade = Params._Unidade;
  const bool aoLado = acessoLinhas_ != TAcessoLinhas::PeloCodigo;  // by the code, each read is a few lookups
  lidos.porLeitura = MaxPorLeitura(acessoLinhas_);
  for (std::size_t i = 0; i < produtos.size(); i += lidos.porLeitura) {
    const std::vector<QString> parte(
        produtos.begin() + static_cast<std::ptrdiff_t>(i),
        produtos.begin() + static_cast<std::ptrdiff_t>(std::min(produtos.size(), i + lidos.porLeitura)));
    TGravado g = TGravado::Le(conn, unidade, colunas_, parte);
    const TSelecao so = TSelecao::Para(conn, parte, acessoLinhas_);
    // Every load that was started is waited for before this returns or throws (they
    // fill `lidos`); the first error among them is then thrown as it was raised.
    std::vector<plat::TaskRef> aoLadoTarefas;
    struct Espera {
      std::vector<plat::TaskRef> &t;
      ~Espera() {
        for (const plat::TaskRef &x : t) x->wait();
      }
    } espera{aoLadoTarefas};
    std::vector<TCarga> aqui{TCarga::Precos};
    if (aoLado) {
      for (TCarga c : {TCarga::Entradas, TCarga::Saidas}) {
        aoLadoTarefas.push_back(plat::TaskPool::defaultPool().run([this, c, unidade, &so, mov = &lidos.mov] {
          auto outra = NovaConexao(Params);
          TControleJob::Vigia vigia(controle_, *outra);
          Carrega(c, *outra, unidade, *mov, &so);
        }));
      }
    } else {
      aqui = {TCarga::Entradas, TCarga::Saidas, TCarga::Precos};
    }
    AcrescentaCriacoes(g, CriacoesDasLinhas(conn, unidade, g, &so), colunas_);
    for (TCarga c : aqui) Carrega(c, conn, unidade, lidos.mov, &so);
    for (const plat::TaskRef &t : aoLadoTarefas) t->wait();
    for (const plat::TaskRef &t : aoLadoTarefas) {
      if (const std::exception_ptr erro = t->error()) std::rethrow_exception(erro);
    }
    lidos.gravados.push_back(std::move(g));
  }
  lidos.mov.Junta();
}

bool TDMEstoque::TravaProdutos(TAplicador &aplicador, const std::vector<QString> &produtos, int espera) {
  plat::Connection &conn = aplicador.conexao();
  aplicador.AbreCorrida(plat::TransactionMode::ReadWrite, espera);
  const auto inicio = std::chrono::steady_clock::now();
  try {
    for (const QString &p : produtos) {
      const plat::SqlParamValues chave{{QStringLiteral("U"), Params._Unidade}, {QStringLiteral("P"), p}};
      conn.forEach(QStringLiteral("SELECT CADPRO FROM ESTOQUE WHERE CD_UNIDADE = :U AND CADPRO = :P WITH LOCK"), chave,
                   [](const plat::Row &) {});
      conn.forEach(QStringLiteral("SELECT LOTE FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U AND CADPRO = :P WITH LOCK"),
                   chave, [](const plat::Row &) {});
    }
  } catch (const plat::DbError &e) {
    controle_->EsperouRetidos(std::chrono::steady_clock::now() - inicio, produtos);
    if (Classifica(e, TLugar::Trava) != TConduta::Espera) throw;
    aplicador.Desfaz();
    return false;
  }
  controle_->EsperouRetidos(std::chrono::steady_clock::now() - inicio, produtos);
  return true;
}

void TDMEstoque::EscreveRodada(TAplicador &aplicador, const std::vector<QString> &produtos, const TLidos &lidos,
                               TRodada &resto, TAndamento &andamento) {
  const int unidade = Params._Unidade;
  for (; andamento.proximo < produtos.size(); ++andamento.proximo) {
    andamento.resolvido = false;
    const QString &p = produtos[andamento.proximo];
    const TProdutoGravado *g = lidos.gravados[andamento.proximo / lidos.porLeitura].Produto(p);
    if (!g) {  // no row, and none to give it: nothing to write
      controle_->ProdutosAplicados(1);
      continue;
    }
    try {
      TPlanoProduto plano = Planeja(unidade, p, lidos.mov.Produto(p), *g, colunas_, controle_->Mudancas().Detalha());
      if (plano.vazio()) {
        controle_->Mudancas().RegistraProduto(*g, plano.diferenca);
        controle_->ProdutosAplicados(1);
        continue;
      }
      switch (aplicador.Grava(unidade, p, *g, std::move(plano))) {
        case TAplicador::TResultado::Gravado: break;
        case TAplicador::TResultado::Mudou: resto.mudaram.push_back(p); break;
        case TAplicador::TResultado::Retido: resto.retidos.push_back(p); break;
      }
    } catch (const plat::Error &e) {
      if (Classifica(e, TLugar::Refaz) != TConduta::FalhaProduto) throw;
      controle_->ProdutoFalhou(p, QString::fromUtf8(e.what()));
      andamento.resolvido = true;
      if (!aplicador.conexao().inTransaction()) throw;  // the run was lost with it
    }
    andamento.resolvido = true;
    if (aplicador.Longa()) controle_->ProdutosAplicados(aplicador.Confirma());
  }
  controle_->ProdutosAplicados(aplicador.Confirma());
}

TDMEstoque::TRodada TDMEstoque::FalhaRodada(const std::exception &e, TAplicador &aplicador,
                                            const std::vector<QString> &produtos, const TRodada &resto,
                                            const TAndamento &andamento) {
  std::vector<QString> naoResolvidos = aplicador.Desfaz();
  // What the round had not settled keeps its old totals: the open run, the products not
  // reached, and those it would have rebuilt again.
  for (std::size_t i = andamento.proximo + (andamento.resolvido ? 1 : 0); i < produtos.size(); ++i) {
    naoResolvidos.push_back(produtos[i]);
  }
  naoResolvidos.insert(naoResolvidos.end(), resto.mudaram.begin(), resto.mudaram.end());
  naoResolvidos.insert(naoResolvidos.end(), resto.retidos.begin(), resto.retidos.end());
  const TConduta conduta = Classifica(e, TLugar::Refaz);
  if (conduta == TConduta::Para) {
    controle_->NaoAlcancados(naoResolvidos);
    VerificaParada();
    throw;
  }
  if (conduta == TConduta::PerdeConexao && controle_->AguardaServidor(Params._Conexao, e)) {
    // The server went away and came back: the round's unsettled products again, on a
    // new attachment.
    controle_->ProdutosReaplicados(static_cast<int>(naoResolvidos.size()));
    TRodada deNovo;
    deNovo.mudaram = std::move(naoResolvidos);
    deNovo.perdeuConexao = true;
    return deNovo;
  }
  const QString erro = QString::fromUtf8(e.what());
  for (const QString &p : naoResolvidos) controle_->ProdutoFalhou(p, erro);
  return {};
}

TDMEstoque::TRodada TDMEstoque::RodadaRefaz(TAplicador &aplicador, const std::vector<QString> &produtos, int espera) {
  plat::Connection &conn = aplicador.conexao();
  TRodada resto;
  TAndamento andamento;
  try {
    TLidos lidos;
    if (espera == 0) {
      // All in one read-only snapshot: a product's lines and its rows agree (the
      // launching system changes them in one transaction), and the reads hold no lock a
      // dispensing could meet.
      plat::TransactionScope leitura(conn, plat::TransactionMode::ReadOnlySnapshot);
      LeProdutos(conn, produtos, lidos);
      leitura.commit();
    } else {
      // The products' rows locked first, waiting for their holder: no movement of them
      // can commit until this transaction ends, and the reads by their codes that follow
      // see every one committed before.
      if (!TravaProdutos(aplicador, produtos, espera)) return {{}, produtos};  // still held
      LeProdutos(conn, produtos, lidos);
    }
    // Then each plan written under the rows' versions just read, in short runs.
    EscreveRodada(aplicador, produtos, lidos, resto, andamento);
  } catch (const std::exception &e) {
    return FalhaRodada(e, aplicador, produtos, resto, andamento);
  }
  return resto;
}

void TDMEstoque::LeDiario() {
  TDiarioEmCurso &d = *diario_;
  d.conn = NovaConexao(Params);
  d.vigia = std::make_unique<TControleJob::Vigia>(controle_, *d.conn);
  d.colunas = LeColunas(*d.conn);
  const QDate inicio = InicioDiario(*d.conn, Params._Unidade);
  d.transacao = std::make_unique<TTransacaoAuditada>(*d.conn, controle_->Mudancas(), plat::TransactionMode::Snapshot);
  d.diario = ComparaDiario(*d.conn, Params._Unidade, d.colunas, inicio, &d.transacao->mudancas());
  // Written now, beside the other phases (the daily rows depend on the movement alone),
  // and committed by AtualizaDiario once the totals are applied: a reader sees the old
  // daily rows until then.
  AplicaDiario(*d.conn, Params._Unidade, d.colunas, d.diario);
}

void TDMEstoque::AtualizaDiario() {
  // Their transaction went with a server that went away meanwhile: compared and written
  // again, once it is back, on a new attachment (a few times at most).
  constexpr int kTentativas = 3;
  for (int tentativa = 1;; ++tentativa) {
    TDiarioEmCurso &d = *diario_;
    try {
      d.leitura->wait();
      if (const std::exception_ptr erro = d.leitura->error()) std::rethrow_exception(erro);
      d.transacao->mudancas().Conta(TRegistroMudancas::Diario, d.diario.Mudancas(), d.diario.iguais);
      d.transacao->commit();
      break;
    } catch (const std::exception &e) {
      if (tentativa >= kTentativas || Classifica(e, TLugar::Diario) != TConduta::PerdeConexao ||
          !controle_->AguardaServidor(Params._Conexao, e))
        throw;
    }
    diario_ = std::make_unique<TDiarioEmCurso>();
    diario_->leitura = plat::TaskPool::defaultPool().run([this] { LeDiario(); });
  }
  ArredondaValores(*diario_->conn);
  diario_.reset();
}

void TDMEstoque::ArredondaValores(plat::Connection &conn) {
  // The entry values of rows the apply did not write (failed products, rows created
  // meanwhile) at three decimals, as the apply leaves the others; a row changed by
  // another transaction since it was read is left to it.
  TTransacaoAuditada transacao(conn, controle_->Mudancas(), plat::TransactionMode::ReadWriteNoWait);
  struct Linha {
    QString cadpro;
    TValor antes, depois;
    std::int64_t versao;
  };
  std::vector<Linha> linhas;
  conn.forEach(QStringLiteral("SELECT CADPRO, VATO1, CAST(VATO1 AS NUMERIC(15,3)), RDB$RECORD_VERSION FROM ESTOQUE "
                              "WHERE CD_UNIDADE = :U AND VATO1 <> CAST(VATO1 AS NUMERIC(15,3))"),
               {{QStringLiteral("U"), Params._Unidade}}, [&](const plat::Row &r) {
                 linhas.push_back({r[0].toString(), TValor::DoBanco(r[1], colunas_.vato1),
                                   TValor::DoBanco(r[2], colunas_.vato1), r[3].toLongLong()});
               });
  if (linhas.empty()) return;
  plat::PreparedStatement stmt(conn, QStringLiteral("UPDATE ESTOQUE SET VATO1 = CAST(VATO1 AS NUMERIC(15,3)) "
                                                    "WHERE CD_UNIDADE = ? AND CADPRO = ? AND RDB$RECORD_VERSION = ? "
                                                    "RETURNING CADPRO"));
  long escritas = 0;
  for (const Linha &l : linhas) {
    Liga(stmt, Params._Unidade, l.cadpro, l.versao);
    try {
      if (!stmt.executeReturning()) continue;
    } catch (const plat::DbError &e) {
      if (Classifica(e, TLugar::Arredonda) != TConduta::Espera) throw;
      continue;  // left to the transaction that holds it
    }
    TMudanca chave;
    chave.tabela = QStringLiteral("ESTOQUE");
    chave.unidade = Params._Unidade;
    chave.produto = l.cadpro;
    std::vector<TMudanca> valor;
    MudancaNumerica(&valor, chave, "VATO1", l.antes, l.depois, false);
    transacao.mudancas().Registra(valor);
    ++escritas;
  }
  transacao.mudancas().Conta(TRegistroMudancas::Estoque, escritas, 0);
  transacao.commit();
}
