/*
 * Marks an attachment with the unit's number and refuses the unit when another attachment carries
 * the same mark. The constructor and Retoma both go through Toma, and the mark lasts as long as
 * conn_.
 */
#include "stock/write/TravaUnidade.h"

#include "db/Connection.h"

namespace {

const QString kVariavel = QStringLiteral("URE_RECALCULO_ESTOQUE");

}  // namespace

TTravaUnidade::TTravaUnidade(const plat::ConnectionParams &params, int unidade) : params_(params), unidade_(unidade) {
  Toma();
}

void TTravaUnidade::Retoma() {
  // The old attachment goes first: Toma's search leaves out just the current one and would count a
  // lingering mark as a rival.
  conn_.reset();
  Toma();
}

void TTravaUnidade::Toma() {
  conn_ = std::make_unique<plat::Connection>(params_);
  const int unidade = unidade_;
  const QString valor = QString::number(unidade);
  conn_->query(QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', :NOME, :VALOR) FROM RDB$DATABASE"),
               {{QStringLiteral("NOME"), kVariavel}, {QStringLiteral("VALOR"), valor}});
  // A new transaction, so the server's monitoring tables are read afresh.
  const plat::Dataset outros =
      conn_->query(QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$CONTEXT_VARIABLES "
                                  "WHERE MON$VARIABLE_NAME = :NOME AND MON$VARIABLE_VALUE = :VALOR "
                                  "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                   {{QStringLiteral("NOME"), kVariavel}, {QStringLiteral("VALOR"), valor}});
  if (!outros.isEmpty()) {
    // Detaching drops this job's own mark, so a refused Retoma ends with conn_ null.
    conn_.reset();
    throw UnidadeOcupada(QStringLiteral("outro recálculo do estoque da unidade %1 está em andamento neste banco "
                                        "(conexão %2); este foi recusado sem alterar nada")
                             .arg(unidade)
                             .arg(outros.asText(0))
                             .toStdString());
  }
}

// Defined here because the unique_ptr needs plat::Connection complete to delete it.
TTravaUnidade::~TTravaUnidade() = default;
