#include "entities/u_classe_itens.h"

#include "entities/ItensSql.h"

const TItens &TItens::Classe() {
  static const TItens classe;
  return classe;
}

QString TItens::Get_SQL(const QString &SGBD, int TipoSQL) const {
  using namespace itens_sql;
  if (SGBD != QStringLiteral("FB")) return {};
  switch (TipoSQL) {
    case 0:
    case 9: return QString::fromLatin1(kBase);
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
