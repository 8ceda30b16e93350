/*
 * Builds the closing summary of a run as a list of lines, maps its outcome to an exit status, and
 * writes single lines to standard error. Resumo sets the order of the lines and calls DoEstoque
 * when a stock job's control is present; DoEstoque in turn adds the lines of ResumoMudancas. These
 * functions only return text, while Avisa does the writing, one line per call.
 */
#include "runner/Resumo.h"

#include <chrono>
#include <cstdio>

#include "data/ConnString.h"
#include "stock/control/Controle.h"

namespace {

// The conversion to double keeps the fraction of a second: 1234 ms reads "1.2 s".
QString Segundos(std::chrono::steady_clock::duration d) {
  return QString::number(std::chrono::duration<double>(d).count(), 'f', 1) + QStringLiteral(" s");
}

// The product counts and the lines on changes are always there. Lines on redone products, server
// absence, reapplied products, waits and phases appear only when there is something to tell.
QStringList DoEstoque(const TControleJob &controle) {
  QStringList r;
  const TControleJob::Estado e = controle.Agora();
  r << QStringLiteral("produtos: %1 aplicados, %2 com falha, de %3").arg(e.aplicados).arg(e.falhas).arg(e.total);
  if (controle.Refeitos() > 0) {
    r << QStringLiteral("produtos refeitos por terem mudado durante o trabalho: %1").arg(controle.Refeitos());
  }
  // The value is fetched once, so the test and the printed figures speak of the same state.
  if (const TControleJob::Ausencia a = controle.Ausencias(); a.vezes > 0) {
    r << QStringLiteral("servidor fora do ar por %1 (%2 vez(es)); %3")
             .arg(Segundos(a.tempo))
             .arg(a.vezes)
             .arg(a.voltou ? QStringLiteral("o trabalho seguiu quando ele voltou")
                           : QStringLiteral("não voltou dentro de URE_SERVER_RETURN_TIMEOUT"));
  }
  if (controle.Reaplicados() > 0) {
    r << QStringLiteral("produtos aplicados de novo por terem perdido a transação com o servidor: %1")
             .arg(controle.Reaplicados());
  }
  if (const TControleJob::Espera espera = controle.Esperas(); espera.produtos > 0) {
    r << QStringLiteral("espera por linhas retidas por outras transações: %1 para %2 produto(s)")
             .arg(Segundos(espera.tempo))
             .arg(espera.produtos);
  }
  QStringList fases;
  for (const TTempoFase &t : controle.Tempos()) fases << t.fase + QLatin1Char(' ') + Segundos(t.duracao);
  if (!fases.isEmpty()) r << QStringLiteral("fases: ") + fases.join(QStringLiteral(", "));
  r << ResumoMudancas(controle.Mudancas());
  for (const TFalhaProduto &f : controle.Falhas()) {
    // Both texts go in with one arg call, so a percent sign and digit in the first cannot be taken
    // for the place of the second.
    r << QStringLiteral("produto %1 não atualizado: %2").arg(f.produto, f.erro);
  }
  return r;
}

}  // namespace

// There is no default label, so a compiler can warn when a new Desfecho has no case. A value
// outside the enum falls through to 1 and counts as a failure.
int StatusDeSaida(Desfecho d) {
  switch (d) {
    case Desfecho::SemTrabalho:
    case Desfecho::Terminou: return 0;
    case Desfecho::Falhou:
    case Desfecho::Interrompido: return 1;
    case Desfecho::Inutilizavel: return 2;
    case Desfecho::Recusado: return 4;
  }
  return 1;
}

// relato.entrada must be set: it is dereferenced without a test. The other pointer, estoque, may
// be null.
QStringList Resumo(const TRelato &relato) {
  QStringList r;
  const TEntradaJob &e = *relato.entrada;
  // The unit is printed only when the package was read whole; until then its number says nothing
  // and "-" stands in.
  r << QStringLiteral("ação %1, unidade %2, login %3")
           .arg(e.marcador.isEmpty() ? QStringLiteral("-") : e.marcador,
                relato.entradaInteira ? QString::number(e.unidade) : QStringLiteral("-"),
                e.login.value_or(QStringLiteral("-")));
  if (e.conexao) {
    const plat::ConnectionParams &c = *e.conexao;
    r << QStringLiteral("banco: ") +
             DescreveConexao({c.value(QStringLiteral("Server")), c.value(QStringLiteral("Port")),
                              c.value(QStringLiteral("DataBase"))}) +
             (relato.versaoServidor.known() ? QStringLiteral(", ") + relato.versaoServidor.name() : QString());
  }
  if (relato.estoque) r << DoEstoque(*relato.estoque);
  if (!relato.semTrabalho.isEmpty()) r << relato.semTrabalho;
  for (const QString &t : relato.tarefas) r << QStringLiteral("erro de tarefa: ") + t;
  r << relato.causas << relato.dicas;
  // Indexed by Desfecho in its declared order, not by exit status: Recusado is entry 5 but status
  // 4. The texts have accented letters, hence fromUtf8 below.
  static const char *const nomes[] = {"sem trabalho",
                                      "TERMINOU",
                                      "ERRO",
                                      "INTERROMPIDO",
                                      "pacote ou configuração inutilizável",
                                      "RECUSADO: nenhuma linha foi gravada em MON_INDICADORES"};
  r << QStringLiteral("desfecho: %1 (status %2)")
           .arg(QString::fromUtf8(nomes[static_cast<int>(relato.desfecho)]))
           .arg(StatusDeSaida(relato.desfecho));
  return r;
}

// The loop casts 0 to kTabelas - 1 to Tabela, so that enum must number its tables from 0 without
// gaps. Tables with 3 and 2 changed rows give a total of 5. The line on the changes file is added
// only when there is a path.
QStringList ResumoMudancas(const TRegistroMudancas &m) {
  QStringList partes;
  long alteradas = 0;
  for (int t = 0; t < TRegistroMudancas::kTabelas; ++t) {
    const auto tabela = static_cast<TRegistroMudancas::Tabela>(t);
    const TRegistroMudancas::Contagem c = m.Total(tabela);
    alteradas += c.alteradas;
    partes << QStringLiteral("%1 %2 alteradas, %3 inalteradas")
                  .arg(QString::fromLatin1(TRegistroMudancas::Nome(tabela)))
                  .arg(c.alteradas)
                  .arg(c.inalteradas);
  }
  QStringList linhas{QStringLiteral("linhas: ") + partes.join(QStringLiteral("; ")),
                     QStringLiteral("linhas alteradas: %1").arg(alteradas)};
  if (!m.Caminho().isEmpty()) {
    linhas << QStringLiteral("mudanças: %1 (%2 valores)").arg(m.Caminho()).arg(m.Linhas());
  }
  return linhas;
}

// Works on its own copy, character by character. A "\r\n" becomes two blanks.
void Avisa(QString line) {
  QString texto;
  texto.reserve(line.size());
  for (const QChar c : line) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      texto += QLatin1Char(' ');
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      // Two hexadecimal digits, padded with zero: a tab becomes \x09.
      texto += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      texto += c;
    }
  }
  // The line is put together first and written with one fwrite, so output of another thread
  // through the same stream does not land in its middle. The length is counted in UTF-8 bytes, not
  // characters.
  const QByteArray bytes = QByteArrayLiteral("urederer: ") + texto.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}
