#pragma once
// The apply's fan-out: the unit's products in groups of kSlots, each group one task of
// the default pool that applies its products one after the other, at most kMaxGrupos
// groups in flight; the phase waits for every group. Each pool thread keeps one applier
// (one attachment, statements prepared once) for the whole phase and reuses it from
// product to product; an applier whose attachment fails is replaced. A thread's run of
// written products (see TAplicador) goes on from one of its groups into the next, so a
// unit whose few drifted products are spread over many groups does not pay a commit
// per group; it is committed once it has held rows for TAplicador::kCorridaMaxima, when a stop is
// asked, and by the phase once every group has ended. Every applier is released when
// the phase ends, whatever happens.
//
// Each group first reads its products' rows (one key range: the products come in the
// order of their codes) and holds each product's stamp against the one read before the
// movement was loaded: equal stamps, the rows and their values are those the movement
// accounts for. Each product is rebuilt from the loaded movement and compared with those
// rows; only the rows that differ are written, each only while it still holds the record
// version read. A product whose rows changed since the read before the loads, or while
// it was written, received a movement meanwhile: it is handed back to be rebuilt again.
// A product that fails is rolled back alone and reported to the job's control; the
// others go on. Once a stop is requested no product starts.

#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/ConnectionParams.h"

class TAplicador;
class TControleJob;
class TCarimbos;
struct TCriacoes;
class TMovimento;
struct TColunas;

class TMeuProcessoParalelo {
 public:
  static constexpr int kSlots = 100;
  static constexpr int kMaxGrupos = 15;

  struct TContexto {
    const plat::ConnectionParams &conexao;  // the job's; every applier attaches with a copy
    int unidade = 0;
    const TMovimento *movimento = nullptr;
    const TCarimbos *inicio = nullptr;  // the rows read before the movement
    const TColunas *colunas = nullptr;
    TControleJob *controle = nullptr;
    const TCriacoes *criacoes = nullptr;  // the rows to create, each with its product
  };

  // Applies every product of `ordem`, in that order: those of the context's `inicio`
  // in its order, then those without rows that are given rows. What was applied,
  // changed and failed goes to the control. Returns the products to rebuild again.
  // Throws only when the pool fails.
  static std::vector<QString> AtualizaEstoque(const TContexto &contexto, const std::vector<QString> &ordem);

 private:
  explicit TMeuProcessoParalelo(const TContexto &contexto);
  ~TMeuProcessoParalelo();
  class TGrupo;
  void Grupo(const QString *inicio, const QString *fim);
  // A product to rebuild again, once every group has ended. Any thread.
  void Refaz(const QString &produto);
  TAplicador &Aplicador();
  // This thread's applier, taken out of the table (null when it has none).
  std::unique_ptr<TAplicador> TiraAplicador();
  // Drops this thread's applier, whose attachment is lost; the products of its open run
  // fail with `e`.
  void Descarta(const std::exception &e);
  // Rolls the applier's open run back; its products fail with `e`.
  void FalhaCorrida(TAplicador &aplicador, const std::exception &e);
  // The server went away under this thread's applier, or before it could log in (`e`):
  // the applier is dropped, and the job waits for the server (TControleJob::
  // AguardaServidor). Back: its open run's products go to the redo, to be written again
  // under their rows' versions, and true. Not back: they fail with `e`, and false.
  bool Perdeu(const std::exception &e);
  // A product whose transaction went with the server, handed to the redo. Any thread.
  void Reaplica(const QString &produto);
  // Commits every applier's open run, once every group has ended; a run that fails
  // fails its products.
  void ConfirmaTodos();

  const TContexto &contexto_;
  std::mutex mutex_;
  std::unordered_map<std::thread::id, std::unique_ptr<TAplicador>> aplicadores_;  // guarded by mutex_
  std::vector<QString> refazer_;                                                  // guarded by mutex_
};
