#pragma once
// The apply's fan-out: the unit's products in groups of kSlots, each group one task of
// the default pool that applies its products one after the other, at most kMaxGrupos
// groups in flight; the phase waits for every group. Each pool thread keeps one applier
// (one attachment, statements prepared once) for the whole phase and reuses it from
// product to product; an applier whose attachment fails is replaced. Every applier is
// released when the phase ends, whatever happens.
//
// A product that fails is rolled back alone and reported to the job's control; the
// others go on. Once a stop is requested no product starts.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/ConnectionParams.h"

class TAplicador;
class TControleJob;
class TMovimento;

// The products of the unit to rebuild, with the codes of each one's LOTE_UNIDADE rows.
struct TProdutoAplicar {
  QString CADPRO;
  std::vector<QString> lotes;
};

class TMeuProcessoParalelo {
 public:
  static constexpr int kSlots = 100;
  static constexpr int kMaxGrupos = 15;
  // Products committed together, each under its own savepoint (see TAplicador).
  static constexpr std::size_t kCorrida = 100;

  struct TContexto {
    plat::ConnectionParams conexao;  // every applier attaches with a copy
    int unidade = 0;
    const TMovimento *movimento = nullptr;
    TControleJob *controle = nullptr;
  };

  // Applies every product; what was applied and what failed goes to the control.
  // Throws only when the pool fails.
  static void AtualizaEstoque(const TContexto &contexto, const std::vector<TProdutoAplicar> &produtos);

 private:
  explicit TMeuProcessoParalelo(const TContexto &contexto);
  ~TMeuProcessoParalelo();
  void Grupo(const TProdutoAplicar *inicio, const TProdutoAplicar *fim);
  TAplicador &Aplicador();
  void Descarta();

  const TContexto &contexto_;
  std::mutex mutex_;
  std::unordered_map<std::thread::id, std::unique_ptr<TAplicador>> aplicadores_;  // guarded by mutex_
};
