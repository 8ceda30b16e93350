#pragma once
// What the job does with an error, by where it met it: the one place that reads an
// error's kind. Callers branch on the conduct, never on the error's kind or text.
//
//   place                      Cancelled  attachment lost  lock held  key taken  other
//   Leitura (a group's rows)   Para       PerdeConexao     FalhaProduto          FalhaProduto
//   Escrita (a product's rows) Para       PerdeConexao     Espera     Refaz      FalhaProduto
//   Juntas (products created   Para       PerdeConexao     Sozinhos   Sozinhos   Sozinhos
//           together)
//   Confirmacao (a run)        Para       PerdeConexao     FalhaProduto          FalhaProduto
//   Trava (the redo's locks)   Para       PerdeConexao     Espera                FalhaJob
//   Refaz (a redo round)       Para       PerdeConexao     FalhaProduto          FalhaProduto
//   Diario (the daily rows)    Para       PerdeConexao     FalhaJob              FalhaJob
//   Inicio (the first reads)   Para       PerdeConexao     FalhaJob              FalhaJob
//   Arredonda (entry values)   Para       FalhaJob         Espera                FalhaJob
//   Monitor (a monitor row)    Para       TentaDeNovo      FalhaJob              Recusado
//                                                                    (FalhaJob unless the
//                                                                    database refused it)
//   Trabalho (the whole job)   Para       FalhaJob         FalhaJob              FalhaJob
//
// `attachment lost` is an error of kind Connection; at Monitor only one that trying again
// may mend (DbError::connectionLost: not a refused login). `key taken` is a duplicate
// key; where the table leaves it blank it reads as `other`. An error that is not one of
// the program's own (plat::Error) is FalhaJob at Trava, Diario, Inicio, Arredonda,
// Monitor and Trabalho, and FalhaProduto elsewhere.

#include <exception>

enum class TLugar { Leitura, Escrita, Juntas, Confirmacao, Trava, Refaz, Diario, Inicio, Arredonda, Monitor, Trabalho };

enum class TConduta {
  TentaDeNovo,   // the same step again, while its bound lasts (the server may be restarting)
  Refaz,         // the row changed meanwhile: rebuilt again from the rows as they stand
  Espera,        // another transaction holds the rows: rebuilt again once it lets them go
                 // (at Arredonda: the row is left to that transaction)
  Sozinhos,      // the statement was undone whole: each product written by itself
  FalhaProduto,  // the product keeps its old totals; the run and the job go on
  PerdeConexao,  // the attachment went, with its open run: the run's products fail, and
                 // the next product gets a new attachment
  Para,          // a stop request: nothing new starts, the job ends interrupted
  FalhaJob,      // the step cannot be done: the job ends with this error
  Recusado,      // the database refused the statement (a constraint, a trigger): said, given up
};

TConduta Classifica(const std::exception &erro, TLugar lugar);
