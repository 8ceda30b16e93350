#include "stock/Criacoes.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <set>

#include "base/Text.h"
#include "db/Connection.h"
#include "entities/u_classe_itens.h"
#include "stock/Gravado.h"
#include "stock/Movimento.h"

namespace {

// The expiry date of a batch row: null for an empty value.
QDate Validade(const QVariant &v) {
  if (v.isNull()) return {};
  if (v.typeId() == QMetaType::QDate) return v.toDate();
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().date();
  const QString texto = plat::trimControl(v.toString());
  if (texto.isEmpty()) return {};
  throw plat::Error(plat::ErrorKind::BadInput,
                    QStringLiteral("VALIDADE não é uma data: '%1'").arg(texto).toStdString());
}

}  // namespace

TCriacoes ListaCriacoes(plat::Connection &conn, int unidade, const QString &sgdb, TTipoCriacao tipo) {
  TCriacoes c;
  // The catalog's placeholder is bound as a parameter of the same name.
  const plat::SqlParamValues u{{QStringLiteral("CD_UNIDADE"), unidade}};
  if (tipo != TTipoCriacao::Lotes) {
    conn.forEach(TItens::Classe().Get_SQL(sgdb, TItens::kProdutosSemEstoque), u,
                 [&](const plat::Row &r) { c.estoques.push_back(r[r.index(QStringLiteral("CADPRO"))].toString()); });
  }
  if (tipo == TTipoCriacao::Estoques) return c;
  std::vector<TLoteACriar> padroes;
  QHash<QString, std::size_t> padrao;
  conn.forEach(TItens::Classe().Get_SQL(sgdb, TItens::kLotesSemLoteUnidade), u, [&](const plat::Row &r) {
    const QString cadpro = r[r.index(QStringLiteral("CADPRO"))].toString();
    const QString lote = r[r.index(QStringLiteral("LOTE"))].toString();
    const QDate validade = Validade(r[r.index(QStringLiteral("VALIDADE"))]);
    if (!plat::trimControl(lote).isEmpty()) {
      c.lotes.push_back({cadpro, lote, validade});
      return;
    }
    const auto it = padrao.constFind(cadpro);
    if (it == padrao.constEnd()) {
      padrao.insert(cadpro, padroes.size());
      padroes.push_back({cadpro, kLotePadrao, validade});
    } else {
      QDate &atual = padroes[it.value()].validade;
      if (atual.isValid() && (!validade.isValid() || validade < atual)) atual = validade;
    }
  });
  if (padroes.empty()) return c;
  std::set<QString> comPadrao;
  conn.forEach(QStringLiteral("SELECT CADPRO FROM LOTE_UNIDADE WHERE CD_UNIDADE = :U AND LOTE = :L"),
               {{QStringLiteral("U"), unidade}, {QStringLiteral("L"), kLotePadrao}},
               [&](const plat::Row &r) { comPadrao.insert(r[0].toString()); });
  for (const TLoteACriar &p : padroes) {
    if (!comPadrao.count(p.cadpro)) c.lotes.push_back(p);
  }
  return c;
}

TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, const TGravado &gravado, std::size_t limite) {
  TCriacoes c;
  QSet<QString> comEstoque;   // products already listed for an ESTOQUE row
  QSet<QString> loteListado;  // "product\x1fbatch" already listed
  struct SemLote {
    int linhas = 0;
    bool nula = false;  // a line without an expiry date
    QDate menor;
  };
  QHash<QString, SemLote> semLote;
  std::vector<QString> ordemSemLote;
  auto listaLote = [&](const QString &cadpro, const QString &lote, const QDate &validade) {
    const QString chave = cadpro + QChar(0x1f) + ChaveLote(lote);
    if (loteListado.contains(chave)) return;
    const TProdutoGravado *g = gravado.Produto(cadpro);
    if (g && g->Lote(lote)) return;
    if (c.lotes.size() >= limite) {
      c.muitosLotes = true;
      return;
    }
    loteListado.insert(chave);
    c.lotes.push_back({cadpro, lote, validade});
  };
  conn.forEach(QStringLiteral("SELECT CADPRO, LOTE, MAX(IIF(QUAN1 > 0, 1, 0)), COUNT(*), COUNT(VALIDADE), "
                              "MIN(VALIDADE) FROM ITENS WHERE CD_UNIDADE = :U GROUP BY CADPRO, LOTE"),
               {{QStringLiteral("U"), unidade}}, [&](const plat::Row &r) {
                 const QString cadpro = r[0].toString();
                 const QString lote = r[1].toString();
                 const int linhas = r[3].toInt();
                 const bool nula = linhas > r[4].toInt();
                 const QDate menor = r[5].isNull() ? QDate() : r[5].toDate();
                 if (r[2].toInt() == 1 && !c.muitosEstoques && !comEstoque.contains(cadpro)) {
                   const TProdutoGravado *g = gravado.Produto(cadpro);
                   if (!g || !g->estoque) {
                     if (c.estoques.size() >= limite) {
                       c.muitosEstoques = true;
                     } else {
                       c.estoques.push_back(cadpro);
                     }
                   }
                   comEstoque.insert(cadpro);
                 }
                 if (!plat::trimControl(lote).isEmpty()) {
                   listaLote(cadpro, lote, nula ? QDate() : menor);
                   return;
                 }
                 auto it = semLote.find(cadpro);
                 if (it == semLote.end()) {
                   ordemSemLote.push_back(cadpro);
                   it = semLote.insert(cadpro, {});
                 }
                 SemLote &s = it.value();
                 s.linhas += linhas;
                 s.nula = s.nula || nula;
                 if (!nula && (!s.menor.isValid() || menor < s.menor)) s.menor = menor;
               });
  for (const QString &cadpro : ordemSemLote) {
    const SemLote &s = semLote[cadpro];
    c.semLote.emplace_back(cadpro, s.linhas);
    listaLote(cadpro, kLotePadrao, s.nula ? QDate() : s.menor);
  }
  return c;
}
