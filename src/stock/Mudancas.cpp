/*
 * Counts changed and unchanged rows per table and writes the changed values as CSV lines, keeping
 * the few largest differences aside. Registra writes at once, while Pendentes collects lines in a
 * temporary file that Confirma copies to the output. A failed write to the output only sets a
 * flag, which Fecha turns into an exception, so a job learns of it by calling Fecha at the end.
 */
#include "stock/Mudancas.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "base/Error.h"

namespace {

QByteArray Linha(const TMudanca &m) { return LinhaCsv(m).toUtf8() + '\n'; }

}  // namespace

const char *TRegistroMudancas::Nome(Tabela t) {
  // Must follow the order of the enum Tabela, which indexes it.
  static const char *const nomes[] = {"ESTOQUE", "LOTE_UNIDADE", "ESTOQUE_DIARIO", "ITENS"};
  return nomes[t];
}

TRegistroMudancas::TRegistroMudancas() = default;

TRegistroMudancas::TRegistroMudancas(const QString &caminho) : caminho_(caminho) {
  saida_ = std::make_unique<QFile>(caminho);
  if (!saida_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw plat::Error(plat::ErrorKind::BadInput, QStringLiteral("o arquivo de mudanças %1 não pôde ser criado: %2")
                                                     .arg(caminho, saida_->errorString())
                                                     .toStdString());
  }
  // Written with a count of 0, so the header is not among the lines reported. No lock is needed
  // before the object is shared.
  Escreve(CabecalhoCsv().toUtf8() + '\n', 0);
}

// The path stays empty, which is how Fecha knows to name standard output in its message.
std::unique_ptr<TRegistroMudancas> TRegistroMudancas::NaSaidaPadrao() {
  auto r = std::make_unique<TRegistroMudancas>();
  r->saida_ = std::make_unique<QFile>();
  if (!r->saida_->open(stdout, QIODevice::WriteOnly)) {
    throw plat::Error(plat::ErrorKind::Internal, "a saída padrão não pôde ser aberta");
  }
  r->Escreve(CabecalhoCsv().toUtf8() + '\n', 0);
  return r;
}

TRegistroMudancas::~TRegistroMudancas() {
  if (saida_) saida_->flush();
}

// Once the object is shared, callers hold the mutex.
void TRegistroMudancas::Escreve(const QByteArray &linhas, long quantas) {
  linhas_ += quantas;
  if (!saida_) return;
  if (saida_->write(linhas) != linhas.size()) falhou_ = true;
}

void TRegistroMudancas::GuardaMaior(std::vector<TMudanca> &maiores, const TMudanca &m) {
  // NaN has no size to compare and would break the ordering the sort relies on.
  if (std::isnan(m.diferenca) || m.diferenca == 0.0) return;
  maiores.push_back(m);
  std::sort(maiores.begin(), maiores.end(),
            [](const TMudanca &a, const TMudanca &b) { return std::fabs(a.diferenca) > std::fabs(b.diferenca); });
  // With sizes 9, 7, 5, 3 and 2 kept, a new -6 lands third and the 2 drops out.
  if (maiores.size() > kMaiores) maiores.pop_back();
}

void TRegistroMudancas::Guarda(const TMudanca &m) { GuardaMaior(maiores_, m); }

// Relies on `d.lotes` holding no more entries than `g.lotes`, as the difference is unsigned: 4
// batches with 1 changed count as 1 and 3. A product without an ESTOQUE row or change counts in
// neither column there.
void TRegistroMudancas::RegistraProduto(const TProdutoGravado &g, const TDiferencaProduto &d) {
  Registra(d.mudancas);
  Conta(Estoque, d.estoque ? 1 : 0, g.estoque && !d.estoque ? 1 : 0);
  Conta(Lote, static_cast<long>(d.lotes.size()), static_cast<long>(g.lotes.size() - d.lotes.size()));
}

void TRegistroMudancas::Conta(Tabela t, long alteradas, long inalteradas) {
  std::lock_guard lock(mutex_);
  contagens_[t].alteradas += alteradas;
  contagens_[t].inalteradas += inalteradas;
}

void TRegistroMudancas::Registra(const std::vector<TMudanca> &mudancas) {
  if (mudancas.empty() || !Detalha()) return;
  // The text is built before locking, so other threads wait only for the write itself.
  QByteArray texto;
  for (const TMudanca &m : mudancas) texto += Linha(m);
  std::lock_guard lock(mutex_);
  for (const TMudanca &m : mudancas) Guarda(m);
  Escreve(texto, static_cast<long>(mudancas.size()));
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
  if (saida_ && !saida_->flush()) falhou_ = true;
  if (falhou_) {
    throw plat::Error(plat::ErrorKind::Internal,
                      QStringLiteral("o arquivo de mudanças %1 não pôde ser escrito por inteiro")
                          .arg(caminho_.isEmpty() ? QStringLiteral("(saída padrão)") : caminho_)
                          .toStdString());
  }
}

TRegistroMudancas::Pendentes::Pendentes(TRegistroMudancas &registro) : registro_(registro) {}

TRegistroMudancas::Pendentes::~Pendentes() = default;

void TRegistroMudancas::Pendentes::Registra(const TMudanca &m) {
  if (!Detalha()) return;
  ++linhas_;
  if (!arquivo_) {
    // Created at the first line, so work without changes makes no file.
    arquivo_ = std::make_unique<QTemporaryFile>();
    if (!arquivo_->open()) {
      throw plat::Error(plat::ErrorKind::Internal, "um arquivo temporário para as mudanças não pôde ser criado");
    }
  }
  const QByteArray linha = Linha(m);
  if (arquivo_->write(linha) != linha.size()) {
    throw plat::Error(plat::ErrorKind::Internal, "as mudanças não couberam no arquivo temporário");
  }
  GuardaMaior(maiores_, m);
}

// Merging the kept largest changes is enough, since a change outside this group's top five cannot
// be in the overall one. The lock is held for the whole copy because a block may end in the middle
// of a line.
void TRegistroMudancas::Pendentes::Confirma() {
  if (!arquivo_) return;
  arquivo_->flush();
  // Writing left the position at the end.
  arquivo_->seek(0);
  std::lock_guard lock(registro_.mutex_);
  for (const TMudanca &m : maiores_) registro_.Guarda(m);
  while (!arquivo_->atEnd()) {
    const QByteArray bloco = arquivo_->read(1 << 16);
    if (bloco.isEmpty()) break;
    registro_.Escreve(bloco, 0);
  }
  // Added once here, as blocks do not match line boundaries.
  registro_.linhas_ += linhas_;
  arquivo_.reset();
}
