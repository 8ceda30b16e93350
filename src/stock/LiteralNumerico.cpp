/*
 * Turns movement numbers into SQL literals, from text, from a float or from ten-thousandths. The
 * first two go through to_chars in scientific form and separa, which splits the result into digits
 * and exponent; one shared rule on these then decides between plain and exponent form. Text and
 * value paths therefore agree on the form for the same float.
 */
#include "stock/LiteralNumerico.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>

#include "base/DecimalMath.h"
#include "base/RegionalFormat.h"
#include "base/Text.h"

namespace {

// Shortest decimal digits and exponent of a value as to_chars gives them in scientific
// form: "d.ddde±x".
struct Digitos {
  bool negativo = false;
  std::string digitos;  // without the point
  int expoente = 0;     // of the first digit
};

// Expects to_chars scientific output, where the 'e' is always present: "3.3e+00" gives digits "33"
// and exponent 0.
Digitos separa(const char *texto) {
  Digitos d;
  std::string s(texto);
  if (!s.empty() && s[0] == '-') {
    d.negativo = true;
    s.erase(0, 1);
  }
  const auto e = s.find('e');
  for (std::size_t k = 0; k < e; ++k) {
    if (s[k] != '.') d.digitos.push_back(s[k]);
  }
  d.expoente = std::stoi(s.substr(e + 1));
  while (d.digitos.size() > 1 && d.digitos.back() == '0') d.digitos.pop_back();
  return d;
}

// 3.3 (digits "33", exponent 0) has 1 decimal; 1500 (digits "15", exponent 3) gives -2, meaning
// two zeros to append.
int decimais(const Digitos &d) { return static_cast<int>(d.digitos.size()) - 1 - d.expoente; }

// Literals that would need more than 8 decimals, or 15 or more integer digits, are
// written in exponent form (read by the server as DOUBLE PRECISION).
bool emExpoente(const Digitos &d) { return decimais(d) > 8 || d.expoente >= 15; }

QString escreve(const Digitos &d) {
  // Tested before the sign is written, so negative zero comes out as "0".
  if (d.digitos == "0") return QStringLiteral("0");
  std::string out = d.negativo ? "-" : "";
  if (emExpoente(d)) {
    out += d.digitos.substr(0, 1);
    if (d.digitos.size() > 1) out += "." + d.digitos.substr(1);
    out += "E" + std::to_string(d.expoente);
  } else if (d.expoente < 0) {
    // 0.025 has digits "25" and exponent -2: one zero after the point, then the digits.
    out += "0." + std::string(static_cast<std::size_t>(-d.expoente - 1), '0') + d.digitos;
  } else if (decimais(d) <= 0) {
    out += d.digitos + std::string(static_cast<std::size_t>(-decimais(d)), '0');
  } else {
    // 123.45 has exponent 2, so three digits go before the point.
    out += d.digitos.substr(0, static_cast<std::size_t>(d.expoente) + 1) + "." +
           d.digitos.substr(static_cast<std::size_t>(d.expoente) + 1);
  }
  return QString::fromLatin1(out.c_str());
}

}  // namespace

QString LiteralNumerico(const QString &texto, const QLocale &loc) {
  const QString t = plat::trimControl(texto);
  if (t.isEmpty()) return QStringLiteral("0");
  const auto valor = plat::parseNumber(t, loc);
  if (!valor || !std::isfinite(*valor)) {
    throw LiteralError(QStringLiteral("'%1' não é um número válido").arg(texto).toStdString());
  }
  char buf[64];
  const float simples = static_cast<float>(*valor);
  // "3,29999995231628" and 3.3f render alike, so the float's digits are used; 0.1 differs from
  // 0.1f in that rendering and stays a double.
  const bool ehSimples = std::isfinite(simples) && plat::formatGeneral(static_cast<double>(simples), QLocale::c()) ==
                                                       plat::formatGeneral(*valor, QLocale::c());
  if (ehSimples) {
    auto r = std::to_chars(buf, buf + sizeof buf, simples, std::chars_format::scientific);
    *r.ptr = '\0';
  } else {
    // The shortest representation that round-trips, limited to 15 significant digits.
    auto r = std::to_chars(buf, buf + sizeof buf, *valor, std::chars_format::scientific);
    *r.ptr = '\0';
    Digitos d = separa(buf);
    if (d.digitos.size() > 15) {
      // One digit before the point and 14 after make the 15 significant ones.
      r = std::to_chars(buf, buf + sizeof buf, *valor, std::chars_format::scientific, 14);
      *r.ptr = '\0';
    }
  }
  return escreve(separa(buf));
}

TValorLiteral LiteralDeSimples(float valor) {
  TValorLiteral r;
  if (valor == 0.0f || !std::isfinite(valor)) return r;
  char buf[64];
  auto fim = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific).ptr;
  *fim = '\0';
  const Digitos d = separa(buf);
  if (emExpoente(d)) {
    r.exato = false;
    // Read from the decimal text, not widened from the float, whose binary error would otherwise
    // come along.
    r.valor = std::strtod(buf, nullptr);
    return r;
  }
  // The digits of the literal as an integer, scaled by its decimals.
  std::int64_t m = std::stoll(d.digitos);
  const int n = decimais(d);
  // 1500 becomes 15 * 100 with scale 0, while 2.5 keeps mantissa 25 and scale 1. Exponents of 15
  // and up have already left, so the product fits 64 bits.
  if (n < 0) m *= static_cast<std::int64_t>(plat::pow10(-n));
  r.escala = n < 0 ? 0 : n;
  r.mantissa = d.negativo ? -m : m;
  r.valor = static_cast<double>(r.mantissa) / static_cast<double>(plat::pow10(r.escala));
  return r;
}

QString LiteralFixo4(std::int64_t dezmilesimos) {
  const bool negativo = dezmilesimos < 0;
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart.
  const std::uint64_t mag =
      negativo ? 0 - static_cast<std::uint64_t>(dezmilesimos) : static_cast<std::uint64_t>(dezmilesimos);
  std::string inteiro = std::to_string(mag / 10000);
  std::string fracao = std::to_string(mag % 10000);
  // Restores the leading zeros: -500 has integer part 0 and fraction "500", padded to "0500" and
  // trimmed to "05", giving "-0.05".
  fracao.insert(0, 4 - fracao.size(), '0');
  while (!fracao.empty() && fracao.back() == '0') fracao.pop_back();
  std::string out = (negativo && mag != 0 ? "-" : "") + inteiro;
  if (!fracao.empty()) out += "." + fracao;
  return QString::fromLatin1(out.c_str());
}
