#include "stock/unit/SoProdutos.h"

#include "base/Text.h"
#include "db/Connection.h"

namespace {

// A line's slot: its code without trailing blanks (the database compares codes so),
// hashed, modulo the map's size :TAM. HASH is Firebird's own (a 64-bit PJW hash of the
// value's bytes); the mask keeps it non-negative whatever a later version makes of it.
QString Casa(const QString &codigo) {
  return QStringLiteral("MOD(BIN_AND(HASH(TRIM(TRAILING FROM %1)), 4611686018427387903), :TAM)").arg(codigo);
}

// The map's size for `n` products: a prime at least eight times n (a prime spreads the
// codes that differ only in their first characters, which the hash keeps in its high
// bits), at most 32,749 (the longest text a parameter takes is 32,765 bytes).
int Tamanho(std::size_t n) {
  const std::size_t alvo = std::min<std::size_t>(std::max<std::size_t>(8 * n, 1021), 32749);
  auto primo = [](std::size_t v) {
    for (std::size_t d = 2; d * d <= v; ++d) {
      if (v % d == 0) return false;
    }
    return true;
  };
  for (std::size_t v = alvo; v > 2; --v) {
    if (primo(v)) return static_cast<int>(v);
  }
  return 1021;
}

// " AND coluna IN (:P0, …)", the codes added to `valores`.
QString EmLista(const std::vector<QString> &produtos, const QString &coluna, plat::SqlParamValues &valores) {
  QString lista;
  for (std::size_t i = 0; i < produtos.size(); ++i) {
    const QString nome = QStringLiteral("P%1").arg(i);
    valores.set(nome, produtos[i]);
    lista += (i ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
  }
  return QStringLiteral(" AND %1 IN (%2)").arg(coluna, lista.isEmpty() ? QStringLiteral("NULL") : lista);
}

}  // namespace

TAcessoLinhas AcessoDasLinhas(plat::Connection &conn) {
  const plat::Dataset indice = conn.query(
      QStringLiteral("SELECT FIRST 1 I.RDB$INDEX_NAME FROM RDB$INDICES I "
                     "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                     "WHERE I.RDB$RELATION_NAME = 'ITENS' AND S.RDB$FIELD_POSITION = 0 AND S.RDB$FIELD_NAME = 'CADPRO' "
                     "AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0"));
  if (!indice.eof()) return TAcessoLinhas::PeloCodigo;
  // The column's collation, its own or its domain's; none (or 0) is the character set's
  // own, which compares the bytes.
  const plat::Dataset colacao = conn.query(
      QStringLiteral("SELECT COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID, 0) FROM RDB$RELATION_FIELDS RF "
                     "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                     "WHERE RF.RDB$RELATION_NAME = 'ITENS' AND RF.RDB$FIELD_NAME = 'CADPRO'"));
  if (!colacao.eof() && colacao.value(0).toInt() != 0) return TAcessoLinhas::PelaUnidadeEmLista;
  return TAcessoLinhas::PelaUnidade;
}

TSelecao::TSelecao(const std::vector<QString> &produtos, TAcessoLinhas acesso) : produtos_(produtos), acesso_(acesso) {
  if (acesso_ == TAcessoLinhas::PelaUnidade) acesso_ = TAcessoLinhas::PelaUnidadeEmLista;  // no map without Para
}

TSelecao TSelecao::Para(plat::Connection &conn, const std::vector<QString> &produtos, TAcessoLinhas acesso) {
  if (acesso != TAcessoLinhas::PelaUnidade) return TSelecao(produtos, acesso);
  TSelecao s(produtos, acesso);
  s.acesso_ = TAcessoLinhas::PelaUnidade;
  const int tamanho = Tamanho(produtos.size());
  s.mapa_ = QString(tamanho, QLatin1Char('0'));
  // The slots 250 codes a statement, each code cast to CADPRO's own type (its character
  // set and length) as the lines hold it.
  constexpr std::size_t kPorConsulta = 250;
  for (std::size_t i = 0; i < produtos.size(); i += kPorConsulta) {
    plat::SqlParamValues v{{QStringLiteral("TAM"), tamanho}};
    QString colunas;
    const std::size_t fim = std::min(produtos.size(), i + kPorConsulta);
    for (std::size_t j = i; j < fim; ++j) {
      const QString nome = QStringLiteral("P%1").arg(j - i);
      v.set(nome, produtos[j]);
      colunas += (j > i ? QStringLiteral(", ") : QString()) +
                 Casa(QStringLiteral("CAST(:%1 AS TYPE OF COLUMN ITENS.CADPRO)").arg(nome));
    }
    const plat::Dataset d = conn.query(QStringLiteral("SELECT ") + colunas + QStringLiteral(" FROM RDB$DATABASE"), v);
    for (std::size_t j = i; j < fim; ++j) {
      const qsizetype casa = d.value(static_cast<int>(j - i)).toLongLong();
      if (casa >= 0 && casa < tamanho) s.mapa_[casa] = QLatin1Char('1');
    }
  }
  for (const QString &p : produtos) s.semBrancos_.insert(plat::withoutTrailingBlanks(p));
  return s;
}

QString TSelecao::Condicao(const QString &coluna, plat::SqlParamValues &valores) const {
  if (acesso_ != TAcessoLinhas::PelaUnidade) return EmLista(produtos_, coluna, valores);
  valores.set(QStringLiteral("MAPA"), mapa_);
  valores.set(QStringLiteral("TAM"), static_cast<int>(mapa_.size()));
  // The map cast to its length in a subquery of no line's: the server works it out
  // once per statement, where a cast beside the line would copy the whole map at each.
  return QStringLiteral(" AND SUBSTRING((SELECT CAST(:MAPA AS VARCHAR(%1)) FROM RDB$DATABASE) FROM %2 + 1 FOR 1) = '1'")
      .arg(mapa_.size())
      .arg(Casa(coluna));
}

bool TSelecao::Quer(const QString &cadpro) const {
  return acesso_ != TAcessoLinhas::PelaUnidade || semBrancos_.contains(plat::withoutTrailingBlanks(cadpro));
}

QString LinhasDaUnidade(const QString &prefixo, const TSelecao *so, plat::SqlParamValues &valores) {
  if (!so) return prefixo + QStringLiteral("CD_UNIDADE = :U");
  return prefixo +
         (so->acesso() == TAcessoLinhas::PeloCodigo ? QStringLiteral("CD_UNIDADE + 0 = :U")
                                                    : QStringLiteral("CD_UNIDADE = :U")) +
         so->Condicao(prefixo + QStringLiteral("CADPRO"), valores);
}

QString ChavesDaUnidade(const std::vector<QString> &produtos, plat::SqlParamValues &valores) {
  if (produtos.empty()) return QStringLiteral("(CD_UNIDADE = :U AND CADPRO IS NULL)");  // none
  QString pares;
  for (std::size_t i = 0; i < produtos.size(); ++i) {
    const QString nome = QStringLiteral("P%1").arg(i);
    valores.set(nome, produtos[i]);
    pares += (i ? QStringLiteral(" OR ") : QString()) + QStringLiteral("(CD_UNIDADE = :U AND CADPRO = :%1)").arg(nome);
  }
  return QLatin1Char('(') + pares + QLatin1Char(')');
}
