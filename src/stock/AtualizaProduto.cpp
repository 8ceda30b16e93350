#include "stock/AtualizaProduto.h"

#include <cmath>

#include "data/ConnString.h"
#include "platform/Connection.h"
#include "platform/RegionalFormat.h"
#include "platform/Text.h"
#include "runner/Arredonda.h"
#include "stock/LiteralNumerico.h"
#include "stock/Movimento.h"

namespace {

// The average unit price in ten-thousandths: TOTAL / QTD of the product's first priced
// element, rounded to four decimals; 0 without one, or with an empty, zero or negative
// quantity. An empty total counts as zero.
std::int64_t PrecoMedio(const TItemPreco *preco) {
  if (!preco) return 0;
  const QString qtd = plat::trimControl(preco->QTD);
  if (qtd.isEmpty()) return 0;
  const auto q = plat::parseFixed4(qtd);
  if (!q) throw LiteralError(QStringLiteral("quantidade de preço inválida: '%1'").arg(preco->QTD).toStdString());
  if (*q <= 0) return 0;
  const QString total = plat::trimControl(preco->TOTAL);
  std::int64_t t = 0;
  if (!total.isEmpty()) {
    const auto lido = plat::parseFixed4(total);
    if (!lido) throw LiteralError(QStringLiteral("total de preço inválido: '%1'").arg(preco->TOTAL).toStdString());
    t = *lido;
  }
  const double p = Arredonda(static_cast<double>(t) / static_cast<double>(*q), 4);
  return std::llround(p * 10000.0);
}

}  // namespace

QString AtualizaProduto(const QString &unidade, const QString &produto, const QString &strCon,
                        const QString & /*login*/, const QString & /*usuario*/,
                        const TMovimento &movimento, const TCredenciais &credenciais) {
  if (produto.isEmpty()) return {};

  std::unique_ptr<plat::Connection> conn;
  try {
    plat::ConnectionParams p;
    PreencheParametros(p, ParseStringConexao(strCon), credenciais.usuario, credenciais.senha);
    conn = std::make_unique<plat::Connection>(p);
    conn->open();
    conn->startTransaction();

    const QString preco = LiteralFixo4(PrecoMedio(movimento.Preco(produto)));
    const QString onde = QStringLiteral(" WHERE CD_UNIDADE = ") + unidade + QStringLiteral(" AND CADPRO = ");

    for (int i : movimento.Entradas(produto)) {
      const TItemMov &e = movimento.entradas()[static_cast<std::size_t>(i)];
      const QString qtd = LiteralNumerico(e.QTD);
      conn->execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + ") + qtd +
                    QStringLiteral(", VATO1 = VATO1 + ") + LiteralNumerico(e.TOTAL) +
                    QStringLiteral(", VATO4 = ") + preco + onde + plat::quoted(e.CADPRO));
      conn->execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + ") + qtd + onde +
                    plat::quoted(e.CADPRO) + QStringLiteral(" AND LOTE = ") + plat::quoted(e.LOTE));
      if (!plat::trimControl(e.POSOLOGIA).isEmpty()) {
        conn->execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET POSOLOGIA = ") + plat::quoted(e.POSOLOGIA) +
                      onde + plat::quoted(e.CADPRO) + QStringLiteral(" AND LOTE = ") + plat::quoted(e.LOTE));
      }
    }
    for (int i : movimento.Saidas(produto)) {
      const TItemMov &x = movimento.saidas()[static_cast<std::size_t>(i)];
      const QString qtd = LiteralNumerico(x.QTD);
      conn->execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + ") + qtd + onde + plat::quoted(x.CADPRO));
      conn->execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + ") + qtd + onde +
                    plat::quoted(x.CADPRO) + QStringLiteral(" AND LOTE = ") + plat::quoted(x.LOTE));
    }
    conn->commit();
    return {};
  } catch (const std::exception &e) {
    const QString erro = QString::fromUtf8(e.what());
    if (conn && conn->inTransaction()) conn->rollback();  // may throw: the caller's to absorb
    return erro.isEmpty() ? QStringLiteral("erro sem mensagem") : erro;
  }
}
