/*
 * Collects changed values as CSV lines and per-table counts, and writes the lines to one output
 * shared by all threads. A Transacao gathers its own lines, counts and largest changes without
 * locking; Entrega() then copies the lines out under the register's mutex, and Confirmada() merges
 * the rest into the totals. Work without a transaction takes the same path with number 0. A failed
 * write is remembered, so Fecha() reports it even if the exception was swallowed earlier.
 */
#include "stock/report/Mudancas.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/Error.h"
#include "stock/report/Csv.h"

namespace {

// A value line: the CSV fields, then the transaction's number (empty for none).
QByteArray Linha(const TMudanca &m, std::int64_t numero) {
  // LinhaCsv() gives eight fields, so the separator is written even without a number: the line
  // then ends in an empty ninth field and still matches the header.
  return LinhaCsv(m).toUtf8() + ';' + (numero > 0 ? QByteArray::number(numero) : QByteArray()) + '\n';
}

}  // namespace

// The names follow the order of the enum Tabela, which indexes them; a new table needs its name at
// the same position. kTabelas itself is not a valid argument.
const char *TRegistroMudancas::Nome(Tabela t) {
  static const char *const nomes[] = {"ESTOQUE", "LOTE_UNIDADE", "ESTOQUE_DIARIO", "ITENS"};
  return nomes[t];
}

TRegistroMudancas::TRegistroMudancas() = default;

TRegistroMudancas::TRegistroMudancas(const QString &caminho) : caminho_(caminho) {
  try {
    arquivo_ = plat::createNewFile(caminho);
  } catch (const plat::Error &e) {
    throw plat::Error(
        plat::ErrorKind::BadInput,
        QStringLiteral("o arquivo de mudanças não pôde ser criado: %1").arg(QString::fromUtf8(e.what())).toStdString());
  }
  saida_ = arquivo_.get();
  std::lock_guard lock(mutex_);
  // The header counts as 0 lines, so Linhas() gives value lines only.
  Escreve(CabecalhoCsv().toUtf8() + '\n', 0);
}

std::unique_ptr<TRegistroMudancas> TRegistroMudancas::NaSaidaPadrao() {
  auto r = std::make_unique<TRegistroMudancas>();
  // Only the descriptor number is set and arquivo_ does not take it over. The path stays empty,
  // which makes Fecha() skip the fsync.
  r->saida_ = 1;
  std::lock_guard lock(r->mutex_);
  r->Escreve(CabecalhoCsv().toUtf8() + '\n', 0);
  return r;
}

std::unique_ptr<TRegistroMudancas> TRegistroMudancas::SemSaida() {
  auto r = std::make_unique<TRegistroMudancas>();
  // A real descriptor is needed, because Detalha() looks at saida_ >= 0; with -1 callers would
  // build no changes and no largest ones could be kept.
  r->arquivo_ = plat::FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (r->arquivo_.get() < 0) throw plat::Error(plat::ErrorKind::Internal, "/dev/null não pôde ser aberto");
  r->saida_ = r->arquivo_.get();
  return r;
}

TRegistroMudancas::~TRegistroMudancas() = default;

// The caller must hold mutex_. When the write throws, the count is left as it was.
void TRegistroMudancas::Escreve(const QByteArray &linhas, long quantas) {
  if (saida_ >= 0) {
    try {
      plat::writeAll(saida_, linhas, caminho_.isEmpty() ? QStringLiteral("(saída padrão)") : caminho_);
    } catch (const plat::Error &) {
      falhou_ = true;
      throw;
    }
  }
  linhas_ += quantas;
}

void TRegistroMudancas::GuardaMaior(std::vector<TMudanca> &maiores, const TMudanca &m) {
  // NaN has to be kept out: it has no order, and std::sort needs a consistent one.
  if (std::isnan(m.diferenca) || m.diferenca == 0.0) return;
  maiores.push_back(m);
  std::sort(maiores.begin(), maiores.end(),
            [](const TMudanca &a, const TMudanca &b) { return std::fabs(a.diferenca) > std::fabs(b.diferenca); });
  // With sizes 9, 7, 5, 3, 2 held, a change of -8 sorts into second place and the 2 is dropped.
  if (maiores.size() > kMaiores) maiores.pop_back();
}

void TRegistroMudancas::Guarda(const TMudanca &m) { GuardaMaior(maiores_, m); }

// Call it without holding mutex_: Entrega() and Confirmada() each lock it, and it is not
// recursive.
void TRegistroMudancas::RegistraProduto(const TProdutoGravado &g, const TDiferencaProduto &d) {
  Transacao sem(*this, 0);  // no transaction: said at once
  sem.RegistraProduto(g, d);
  sem.Entrega();
  sem.Confirmada();
}

void TRegistroMudancas::Conta(Tabela t, long alteradas, long inalteradas) {
  std::lock_guard lock(mutex_);
  contagens_[t].alteradas += alteradas;
  contagens_[t].inalteradas += inalteradas;
}

void TRegistroMudancas::Registra(const std::vector<TMudanca> &mudancas) {
  if (mudancas.empty() || !Detalha()) return;
  Transacao sem(*this, 0);  // no transaction: said at once
  sem.Registra(mudancas);
  sem.Entrega();
  sem.Confirmada();
}

TRegistroMudancas::Contagem TRegistroMudancas::Total(Tabela t) const {
  std::lock_guard lock(mutex_);
  return contagens_[t];
}

long TRegistroMudancas::Linhas() const {
  std::lock_guard lock(mutex_);
  return linhas_;
}

std::vector<TMudanca> TRegistroMudancas::Maiores() const {
  std::lock_guard lock(mutex_);
  return maiores_;
}

void TRegistroMudancas::Fecha() {
  std::lock_guard lock(mutex_);
  if (!caminho_.isEmpty() && ::fsync(arquivo_.get()) != 0) falhou_ = true;
  if (falhou_) {
    throw plat::Error(plat::ErrorKind::Internal,
                      QStringLiteral("o arquivo de mudanças %1 não pôde ser escrito por inteiro")
                          .arg(caminho_.isEmpty() ? QStringLiteral("(saída padrão)") : caminho_)
                          .toStdString());
  }
}

TRegistroMudancas::Transacao::Transacao(TRegistroMudancas &registro, std::int64_t numero)
    : registro_(registro), numero_(numero) {}

TRegistroMudancas::Transacao::~Transacao() = default;

void TRegistroMudancas::Transacao::Conta(Tabela t, long alteradas, long inalteradas) {
  contagens_[t].alteradas += alteradas;
  contagens_[t].inalteradas += inalteradas;
}

// The first line that would take linhas_ past 1,048,576 bytes opens the temporary file, and from
// then on every line goes there, even a short one that would still fit in memory. This keeps the
// lines in the order they were registered.
void TRegistroMudancas::Transacao::Guarda(const QByteArray &linha) {
  ++quantas_;
  if (!excesso_ && linhas_.size() + linha.size() <= kEmMemoria) {
    linhas_ += linha;
    return;
  }
  if (!excesso_) {
    excesso_ = std::make_unique<QTemporaryFile>();
    if (!excesso_->open()) {
      throw plat::Error(plat::ErrorKind::Internal, "um arquivo temporário para as mudanças não pôde ser criado");
    }
  }
  if (excesso_->write(linha) != linha.size()) {
    throw plat::Error(plat::ErrorKind::Internal, "as mudanças não couberam no arquivo temporário");
  }
}

void TRegistroMudancas::Transacao::Registra(const TMudanca &m) {
  if (!Detalha()) return;
  Guarda(Linha(m, numero_));
  GuardaMaior(maiores_, m);
}

void TRegistroMudancas::Transacao::Registra(const std::vector<TMudanca> &mudancas) {
  for (const TMudanca &m : mudancas) Registra(m);
}

void TRegistroMudancas::Transacao::RegistraProduto(const TProdutoGravado &g, const TDiferencaProduto &d) {
  Registra(d.mudancas);
  Conta(Estoque, d.estoque ? 1 : 0, g.estoque && !d.estoque ? 1 : 0);
  // The subtraction relies on each differing batch having a stored row, which Compara() ensures by
  // skipping the others. Four stored batches with one differing count as 1 changed and 3
  // unchanged.
  Conta(Lote, static_cast<long>(d.lotes.size()), static_cast<long>(g.lotes.size() - d.lotes.size()));
}

// The lock is held from the first block to the last, so another transaction's lines cannot land
// between them. The held lines are not cleared here: a second call before Confirmada() would write
// them again.
void TRegistroMudancas::Transacao::Entrega() {
  if (quantas_ == 0) return;
  std::lock_guard lock(registro_.mutex_);
  registro_.Escreve(linhas_, 0);
  if (excesso_) {
    // The writes left the position at the end of the file, so it goes back to the start before
    // reading.
    if (!excesso_->flush() || !excesso_->seek(0)) {
      throw plat::Error(plat::ErrorKind::Internal, "as mudanças guardadas não puderam ser relidas");
    }
    while (!excesso_->atEnd()) {
      const QByteArray bloco = excesso_->read(1 << 16);
      if (bloco.isEmpty()) break;
      registro_.Escreve(bloco, 0);
    }
  }
}

// Counts and largest changes are added here, not in Entrega(), so a transaction that fails to
// commit leaves the totals untouched. They are not reset afterwards: use one object per
// transaction.
void TRegistroMudancas::Transacao::Confirmada() {
  std::lock_guard lock(registro_.mutex_);
  for (int t = 0; t < kTabelas; ++t) {
    registro_.contagens_[t].alteradas += contagens_[t].alteradas;
    registro_.contagens_[t].inalteradas += contagens_[t].inalteradas;
  }
  for (const TMudanca &m : maiores_) registro_.Guarda(m);
  registro_.linhas_ += quantas_;
  if (quantas_ > 0 && numero_ > 0) {
    // The separators put CONFIRMADA in the sixth column (coluna) and the number in the ninth
    // (transacao), where the value lines carry theirs.
    const QByteArray linha = "TRANSACAO;;;;;CONFIRMADA;;;" + QByteArray::number(numero_) + '\n';
    try {
      // The commit has already happened, so an exception passed on from here would make a
      // committed transaction look failed.
      registro_.Escreve(linha, 0);
    } catch (const plat::Error &) {
      // said by Fecha(); the transaction's lines stay unconfirmed
    }
  }
  quantas_ = 0;
  linhas_.clear();
  excesso_.reset();
}
