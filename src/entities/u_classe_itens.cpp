/*
 * Supplies the SQL texts of the ITENS entity by number, the display metadata of its fields and the
 * flags that decide what an update writes. The metadata and flags are driven by the constant
 * tables below, so a change for one column is made there and not in the loops. Both are applied to
 * a dataset that already has its fields; SetFieldsProperties() hands them one by one to
 * SetFieldProperty().
 */
#include "entities/u_classe_itens.h"

#include "entities/ItensSql.h"
#include "dataset/Field.h"

namespace {

// One column's metadata, copied onto a field by SetFieldProperty(). Empty texts and false are
// copied too and replace what the field had; only tamanho has a value that means no change.
struct TMetadado {
  const char *campo;
  const char *rotulo;
  const char *mascara;
  bool obrigatorio;
  const char *mensagem;
  int tamanho;  // 0: unchanged
};

const char kQuantidade[] = "A Quantidade é obrigatória e não pode ser Zero!";

// In the order in which the names are tested.
const TMetadado kMetadados[] = {
    {"CD_UNIDADE", "Cód.Unidade", "", true, "", 0},
    {"ANO", "Ano", "", true, "", 4},
    {"NUMERO", "Número", "", true, "", 7},
    {"ITEM", "Item", "", true, "", 0},
    {"CADPRO", "Cód.Produto", "!999.999.999;1;_", true, "", 11},
    {"QUAN1", "Qtd. Entrada", "", false, kQuantidade, 0},
    {"VAUN1", "Val.Unit. Entrada", "", false, "", 0},
    {"VATO1", "Val.Total Entrada", "", false, "", 0},
    {"QUAN2", "Qtd. Saída", "", false, kQuantidade, 0},
    {"VAUN2", "Val.Unit. Saída", "", false, "", 0},
    {"VATO2", "Val.Total Saída", "", false, "", 0},
    {"LOTE", "Lote", "", false, "", 12},
    {"VALIDADE", "Validade", "!99/99/9999;1;_", false, "", 0},
    {"POSOLOGIA", "Posologia", "", false, "", 50},
    {"DOCUM", "Nº da Receita", "", false, "", 12},
    {"QUAN_PRESCRITA", "Qtd.Prescrita", "", false, "", 0},
    {"DOSE_DIARIA", "Dose Diária", "", false, "", 0},
    {"FLG_MEDMAT_UTILIZACAO", "Uso Sala ou Enfermagem", "", false, "", 2},
};

// Together these identify one row. SetProviderFlags() puts them in the WHERE of an update, so a
// dataset given to it must have them all.
const char *const kChave[] = {"CD_UNIDADE", "ANO", "NUMERO", "ITEM"};

// The columns the base items query adds to those of ITENS: never written back.
const char *const kNaoGravados[] = {"DISC1",
                                    "UNID1",
                                    "VATO4",
                                    "TIPOPRO",
                                    "QUAN3",
                                    "VATO3",
                                    "DT_ULT_RETIRADA",
                                    "DIAS",
                                    "DESBLOQUEADO",
                                    "POSOLOGIA_ANTERIOR",
                                    "UNIDADE_ANTERIOR",
                                    "QUAN_ANTERIOR",
                                    "DOSE_DIARIA_ANTERIOR",
                                    "DATA_LIBERAR",
                                    "ID",
                                    "FLG_DOSE_DIARIA",
                                    "FLG_DOCUM",
                                    "FLG_LABORATORIO",
                                    "DESCRICAO",
                                    "LUGAR",
                                    "DE_RECURSO",
                                    "DE_LAB",
                                    "QTD_MIN_SAIDA",
                                    "QTD_MAX_SAIDA"};

}  // namespace

const TItens &TItens::Classe() {
  // Built on the first call; C++ guarantees a single initialisation even when several threads
  // arrive at once.
  static const TItens classe;
  return classe;
}

QString TItens::Get_SQL(const QString &SGBD, int TipoSQL) const {
  using namespace itens_sql;
  // The match is exact: "fb" gives a null string, as does a TipoSQL without a case below. No error
  // is raised, so the caller must test for it.
  if (SGBD != QStringLiteral("FB")) return {};
  switch (TipoSQL) {
    case 0:
    case 9: return QString::fromLatin1(kBase);
    // Types 1 and 2 append their text to the base query; the later ones return their own text
    // without it.
    case 1: return QString::fromLatin1(kBase) + QString::fromLatin1(kTipo1);
    case 2: return QString::fromLatin1(kBase) + QString::fromLatin1(kTipo2);
    case 3: return QString::fromLatin1(kTipo3);
    case 4: return QString::fromLatin1(kTipo4);
    case 5: return QString::fromLatin1(kTipo5);
    case 6: return QString::fromLatin1(kTipo6);
    case 7: return QString::fromLatin1(kTipo7);
    case 8: return QString::fromLatin1(kTipo8);
    case 10: return QString::fromLatin1(kTipo10);
    case 11: return QString::fromLatin1(kTipo11);
    case 12: return QString::fromLatin1(kTipo12);
    case 13: return QString::fromLatin1(kTipo13);
    case 14: return QString::fromLatin1(kTipo14);
    case 15: return QString::fromLatin1(kTipo15);
    case 16: return QString::fromLatin1(kTipo16);
    case 17: return QString::fromLatin1(kTipo17);
    default: return {};
  }
}

void TItens::SetFieldsProperties(plat::Dataset &CDS) const {
  for (int i = 0; i < CDS.fieldCount(); ++i) {
    // Upper case, because SetFieldProperty() compares names exactly with the capitals in
    // kMetadados.
    const QString nome = CDS.fieldDefs()[static_cast<std::size_t>(i)].name.toUpper();
    SetFieldProperty(CDS, nome, nome);
  }
}

// The field to change and the column whose metadata it takes are separate names, so an alias can
// borrow an entry: ("QTD", "QUAN1") labels QTD "Qtd. Entrada". When the lookup name is not in the
// table nothing changes, and the field is not even sought.
void TItens::SetFieldProperty(plat::Dataset &CDS, const QString &strFieldName, const QString &strLookupField) const {
  for (const TMetadado &m : kMetadados) {
    if (strLookupField != QString::fromUtf8(m.campo)) continue;
    plat::Field &f = CDS.fieldByName(strFieldName);
    f.displayLabel = QString::fromUtf8(m.rotulo);
    f.editMask = QString::fromUtf8(m.mascara);
    f.customConstraint.clear();
    f.constraintErrorMessage = QString::fromUtf8(m.mensagem);
    f.required = m.obrigatorio;
    // LOTE gets size 12, while VALIDADE, with 0, keeps the size it had.
    if (m.tamanho > 0) f.size = m.tamanho;
    f.defaultExpression.clear();
    return;
  }
}

void TItens::SetProviderFlags(plat::Dataset &sqlDS) const {
  // The order matters: this resets every field to plain updatable, then the keys gain their extra
  // flags and the query's added columns lose all of theirs.
  for (const auto &f : sqlDS.fields()) f->providerFlags = plat::pfInUpdate;
  for (const char *nome : kChave) {
    sqlDS.fieldByName(QString::fromLatin1(nome)).providerFlags = plat::pfInUpdate | plat::pfInWhere | plat::pfInKey;
  }
  // fieldByName() raises an error for a missing name, so the dataset must have every listed
  // column, even those that are not written.
  for (const char *nome : kNaoGravados) sqlDS.fieldByName(QString::fromLatin1(nome)).providerFlags = 0;
}
