#pragma once
// TRegistroMudancas: what a job or a check changed (or would change), per table, and
// the CSV lines of every changed value (Csv.h gives the format), written to a file
// or to standard output as they come.
//
// The job's changes file is its audit trail, and it must hold every value a committed
// transaction changed, even when the process is killed at any moment. So a transaction's
// lines go to the file, flushed to the system, just before its commit, each carrying the
// transaction's number (the `transacao` column); after the commit a confirmation line
// says so (TRANSACAO;;;;;CONFIRMADA;;;number). A value line whose number has no
// confirmation line belongs to a transaction that may not have committed: the process
// ended between the two, or the commit failed. A reader tells which by the rows'
// RDB$RECORD_VERSION, which is that number for a row the transaction wrote.
//
// The check changes nothing: its lines have no number and no confirmation.
//
// Thread rule: every member may be called from any thread; lines are written whole.

#include <QString>
#include <QTemporaryFile>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/NewFile.h"
#include "stock/plan/Plano.h"

class TRegistroMudancas {
 public:
  enum Tabela { Estoque, Lote, Diario, Itens, kTabelas };
  static const char *Nome(Tabela t);

  // No output: counts only.
  TRegistroMudancas();
  // Output to the new file `caminho`, header first. Throws plat::Error(BadInput) when it
  // cannot be created as a new file (see base/NewFile.h): an existing name is never
  // reused, whatever it is.
  explicit TRegistroMudancas(const QString &caminho);
  // Output to standard output, header first; the largest changes kept.
  static std::unique_ptr<TRegistroMudancas> NaSaidaPadrao();
  // Every change worked out value by value, as for an output, and the lines dropped:
  // the counts and the largest changes of a report that is not printed.
  static std::unique_ptr<TRegistroMudancas> SemSaida();
  // Whether changes are wanted value by value (an output, or the largest ones kept);
  // without, callers count rows and build no TMudanca.
  bool Detalha() const { return saida_ >= 0; }
  ~TRegistroMudancas();

  struct Contagem {
    long alteradas = 0, inalteradas = 0;
  };

  // Said at once, with no transaction: what the check finds, and rows compared and
  // found equal.
  void Conta(Tabela t, long alteradas, long inalteradas);
  void Registra(const std::vector<TMudanca> &mudancas);
  // A product compared (and written where it differs): its changed values, and its
  // ESTOQUE and LOTE_UNIDADE rows counted as changed or left as they were.
  void RegistraProduto(const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);

  // What one database transaction changes, held until Entrega(), which the caller calls
  // just before the commit; Confirmada() after the commit counts it and confirms its
  // lines. Dropped without Confirmada(): nothing is counted, and lines already written
  // stay unconfirmed. `numero` is the transaction's number (0: none, the check).
  // One thread at a time.
  class Transacao {
   public:
    Transacao(TRegistroMudancas &registro, std::int64_t numero);
    ~Transacao();
    Transacao(const Transacao &) = delete;
    Transacao &operator=(const Transacao &) = delete;
    bool Detalha() const { return registro_.Detalha(); }
    void Conta(Tabela t, long alteradas, long inalteradas);
    void Registra(const TMudanca &m);
    void Registra(const std::vector<TMudanca> &mudancas);
    void RegistraProduto(const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);
    // The held lines to the output, flushed. Throws plat::Error when they could not be
    // written: the transaction must not commit then.
    void Entrega();
    void Confirmada();

   private:
    void Guarda(const QByteArray &linha);
    TRegistroMudancas &registro_;
    std::int64_t numero_;
    QByteArray linhas_;                        // held lines, while they are few
    std::unique_ptr<QTemporaryFile> excesso_;  // held lines past kEmMemoria
    long quantas_ = 0;
    std::vector<TMudanca> maiores_;
    Contagem contagens_[kTabelas];
  };

  Contagem Total(Tabela t) const;
  long Linhas() const;  // CSV lines written
  // The largest numeric changes seen (by size), at most `n`, largest first.
  std::vector<TMudanca> Maiores() const;
  QString Caminho() const { return caminho_; }
  // Flushes; throws plat::Error when the output could not be written.
  void Fecha();

 private:
  // Writes `linhas` (`quantas` value lines) to the output; guarded by mutex_. Throws
  // plat::Error when the file refuses them.
  void Escreve(const QByteArray &linhas, long quantas);
  void Guarda(const TMudanca &m);  // guarded by mutex_
  // Keeps `m` among the kMaiores largest numeric changes of `maiores`.
  static void GuardaMaior(std::vector<TMudanca> &maiores, const TMudanca &m);

  static constexpr std::size_t kMaiores = 5;
  static constexpr qsizetype kEmMemoria = 1 << 20;
  mutable std::mutex mutex_;
  QString caminho_;
  plat::FileDescriptor arquivo_;   // the changes file, when there is one
  int saida_ = -1;                 // where lines go: the file, standard output, or none
  Contagem contagens_[kTabelas];   // guarded by mutex_
  long linhas_ = 0;                // guarded by mutex_
  std::vector<TMudanca> maiores_;  // guarded by mutex_
  bool falhou_ = false;            // guarded by mutex_
};
