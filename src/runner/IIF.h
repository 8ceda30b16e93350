#pragma once
#include <QVariant>
// A copy of the first value when the condition holds, else of the second. Both values
// are evaluated by the caller.
QVariant IIF(bool condicao, const QVariant &valor1, const QVariant &valor2);
