/*
 * Picks one of two ready QVariant values by a condition.
 */
#include "runner/IIF.h"

QVariant IIF(bool condicao, const QVariant &valor1, const QVariant &valor2) { return condicao ? valor1 : valor2; }
