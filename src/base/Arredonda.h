#pragma once
// Rounds through fixed-point text: the value written with 18 significant digits and
// `decimals` places (halves away from zero on that decimal expansion), read back. So
// 2.675 with 2 decimals gives 2.67 (its expansion is 2.67499999999999982).
double Arredonda(double valor, int decimais);
