#pragma once
// TRegistroMudancas: what a job or a check changed (or would change), per table, and
// the CSV lines of every changed value (Diferencas.h gives the format), written to a file
// or to standard output as they come.
//
// Lines reach the output only for work that is done: a caller hands over the changes of
// a transaction after it committed, or keeps them in a Pendentes until it knows.
//
// Thread rule: every member may be called from any thread; lines are written whole.

#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <mutex>
#include <vector>

#include "stock/Diferencas.h"

class TRegistroMudancas {
 public:
  enum Tabela { Estoque, Lote, Diario, Itens, kTabelas };
  static const char *Nome(Tabela t);

  // No output: counts only.
  TRegistroMudancas();
  // Output to the file `caminho` (created, or replaced), header first. Throws
  // plat::Error(BadInput) when it cannot be created.
  explicit TRegistroMudancas(const QString &caminho);
  // Output to standard output, header first; the largest changes kept.
  static std::unique_ptr<TRegistroMudancas> NaSaidaPadrao();
  // Whether changes are wanted value by value (an output, or the largest ones kept);
  // without, callers count rows and build no TMudanca.
  bool Detalha() const { return saida_ != nullptr; }
  ~TRegistroMudancas();

  // Rows that changed and rows compared and left as they were.
  void Conta(Tabela t, long alteradas, long inalteradas);
  void Registra(const std::vector<TMudanca> &mudancas);
  // A product compared (and written where it differs): its changed values, and its
  // ESTOQUE and LOTE_UNIDADE rows counted as changed or left as they were.
  void RegistraProduto(const TProdutoGravado &gravado, const TDiferencaProduto &diferenca);

  // Lines held apart (in a temporary file) until Confirma() hands them over; dropped
  // when it goes without.
  class Pendentes {
   public:
    explicit Pendentes(TRegistroMudancas &registro);
    ~Pendentes();
    bool Detalha() const { return registro_.Detalha(); }
    void Registra(const TMudanca &m);
    void Confirma();

   private:
    TRegistroMudancas &registro_;
    std::unique_ptr<QTemporaryFile> arquivo_;
    std::vector<TMudanca> maiores_;
    long linhas_ = 0;
  };

  struct Contagem {
    long alteradas = 0, inalteradas = 0;
  };
  Contagem Total(Tabela t) const;
  long Linhas() const;  // CSV lines written
  // The largest numeric changes seen (by size), at most `n`, largest first.
  std::vector<TMudanca> Maiores() const;
  QString Caminho() const { return caminho_; }
  // Flushes; throws plat::Error when the output could not be written.
  void Fecha();

 private:
  void Escreve(const QByteArray &linhas, long quantas);
  void Guarda(const TMudanca &m);  // guarded by mutex_
  // Keeps `m` among the kMaiores largest numeric changes of `maiores`.
  static void GuardaMaior(std::vector<TMudanca> &maiores, const TMudanca &m);

  static constexpr std::size_t kMaiores = 5;
  mutable std::mutex mutex_;
  QString caminho_;
  std::unique_ptr<QFile> saida_;   // guarded by mutex_
  Contagem contagens_[kTabelas];   // guarded by mutex_
  long linhas_ = 0;                // guarded by mutex_
  std::vector<TMudanca> maiores_;  // guarded by mutex_
  bool falhou_ = false;            // guarded by mutex_
};
