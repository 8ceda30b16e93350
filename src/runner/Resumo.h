#pragma once
// The summary a run writes to standard error when it ends: what was asked, where, what
// the job did, every cause one per line, and the outcome.
//
//   ação ACAO, unidade N, login L
//   banco: servidor H, porta P, banco PATH[, Firebird X.Y.Z]
//   produtos: … aplicados, … com falha, de …        (a stock job)
//   …refeitos…, espera…, fases: …, linhas: …, mudanças: …, produto … não atualizado: …
//   a ação … não tem trabalho neste programa: …       (another action)
//   erro de tarefa: …                                 (each task error)
//   the causes, then the hints
//   desfecho: TERMINOU (status 0)

#include <QString>
#include <QStringList>

#include "db/ServerVersion.h"
#include "runner/EntradaJob.h"

class TControleJob;
class TRegistroMudancas;

enum class Desfecho {
  SemTrabalho,   // no package: nothing ran
  Terminou,      // the row says TERMINOU
  Falhou,        // the job or its connection failed
  Interrompido,  // a stop request ended the job
  Inutilizavel,  // the package or the settings could not be used
  Recusado,      // another recalculation of the unit runs: refused, no row written
};

// 0 the row says TERMINOU, or there was no job; 1 the job failed or was interrupted;
// 2 the package or the settings could not be used; 4 refused: another recalculation of
// the same unit runs, and this one wrote nothing.
int StatusDeSaida(Desfecho d);

// What one run tells in its summary.
struct TRelato {
  const TEntradaJob *entrada = nullptr;
  bool entradaInteira = false;            // the package was read whole: its unit is known
  plat::ServerVersion versaoServidor;     // read at the login, named beside the database
  const TControleJob *estoque = nullptr;  // the stock job's control, when one ran
  QString semTrabalho;                    // an action with no work here
  QStringList tarefas;                    // every task error
  QStringList causas;                     // the failure and what kept rows from the table
  QStringList dicas;
  Desfecho desfecho = Desfecho::Terminou;
};

QStringList Resumo(const TRelato &relato);

// The summary's lines on what a job changed: rows changed and left unchanged per table,
// the total changed, and the changes file with its number of values.
QStringList ResumoMudancas(const TRegistroMudancas &mudancas);

// One line on standard error, prefixed "urederer: "; line breaks inside become blanks,
// other control characters are shown escaped ("\x00"), so a value never cuts the line.
void Avisa(QString line);
