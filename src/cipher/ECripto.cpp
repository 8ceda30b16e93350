/*
 * Ciphers text under a key and turns it back. The property setters use the plain text as their
 * hub: a ciphered form is first decoded into FText, and the other form is derived from that.
 * Encoding to binary reverses and then masks, decoding masks and then reverses, and the
 * hexadecimal functions wrap that pair. The 128 functions work apart from these, chaining each
 * value to the one before it.
 */
#include "cipher/ECripto.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isBlank(const QString &s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() <= 32; });
}

// The platform integer parser behind a "$" prefix: hexadecimal digits of either case,
// at least one; anything else is a conversion error.
int parseHex(const QString &digits) {
  bool ok = !digits.isEmpty();
  int value = 0;
  for (QChar c : digits) {
    const int d = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
    if (d < 0) {
      ok = false;
      break;
    }
    value = value * 16 + d;
  }
  if (!ok) {
    throw CriptoError(QStringLiteral("'$%1' não é um valor inteiro válido").arg(digits).toStdString());
  }
  return value;
}

// The process-wide pseudo-random generator, reseeded from the clock on each use.
int randomOffset() {
  static std::mutex mutex;
  static std::mt19937 generator;
  std::lock_guard lock(mutex);
  generator.seed(static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  return std::uniform_int_distribution<int>(0, 255)(generator);
}

}  // namespace

TEvCriptografa::TEvCriptografa(QObject *AOwner, const QString &defaultKey) : QObject(AOwner) { SetKey(defaultKey); }

void TEvCriptografa::SetKey(const QString &value) {
  if (value == FKey) return;
  FKey = value;
  // The stored forms belong to the old key, so they are dropped, not recomputed.
  FText.clear();
  FCriptoBin.clear();
  FCriptoHex.clear();
}

void TEvCriptografa::SetText(const QString &value) {
  if (value == FText) return;
  FText = value;
  FCriptoBin = TextToCriptoBin(FText);
  FCriptoHex = TextToCriptoHex(FText);
}

void TEvCriptografa::SetCriptoBin(const QString &value) {
  if (value == FCriptoBin) return;
  FCriptoBin = value;
  FText = CriptoBinToText(FCriptoBin);
  FCriptoHex = TextToCriptoHex(FText);
}

void TEvCriptografa::SetCriptoHex(const QString &value) {
  if (value == FCriptoHex) return;
  // Kept as written, lower-case digits included; only the other two forms are derived.
  FCriptoHex = value;
  FText = CriptoHexToText(FCriptoHex);
  FCriptoBin = TextToCriptoBin(FText);
}

void TEvCriptografa::Mask(QString &s) const {
  // The modulo needs a non-empty key, which both callers check first. With key "AB" and i = 1 the
  // key character is 'B' (66), m is 67, and 'A' (65) becomes 2.
  const qsizetype L = FKey.size();
  for (qsizetype i = 1; i <= s.size(); ++i) {
    const char16_t k = FKey[i % L].unicode();  // key position (i mod L) + 1, 1-based
    const char16_t m = static_cast<char16_t>((k + i) % 256);
    const char16_t c = s[i - 1].unicode();
    // Only the low byte is XORed, so a second pass with the same key restores the character.
    s[i - 1] = QChar(static_cast<char16_t>((c & 0xFF00) | ((c & 0x00FF) ^ m)));
  }
}

QString TEvCriptografa::TextToCriptoBin(QString SText) const {
  if (FKey.isEmpty()) return {};
  std::reverse(SText.begin(), SText.end());
  Mask(SText);
  return SText;
}

QString TEvCriptografa::CriptoBinToText(QString SText) const {
  if (FKey.isEmpty()) return {};
  Mask(SText);
  std::reverse(SText.begin(), SText.end());
  return SText;
}

QString TEvCriptografa::TextToCriptoHex(QString SText) const {
  const QString bin = TextToCriptoBin(std::move(SText));
  QString out;
  out.reserve(bin.size() * 2);
  for (QChar c : bin) {
    // Two digits have room for the low byte only, so a code above 255 loses its high byte.
    const unsigned low = c.unicode() & 0xFF;
    out += QLatin1Char(kHexDigits[low >> 4]);
    out += QLatin1Char(kHexDigits[low & 0xF]);
  }
  return out;
}

QString TEvCriptografa::CriptoHexToText(QString SText) const {
  const QString digits = QString::fromLatin1(kHexDigits);
  QString bin;
  bin.reserve(SText.size() / 2);
  for (qsizetype i = 0; i + 1 < SText.size(); i += 2) {
    const int hi = digits.indexOf(SText[i].toUpper());  // -1 for a non-digit
    const int lo = digits.indexOf(SText[i + 1].toUpper());
    // Brings the sum into 0..255 even when a digit gave -1: "G0" yields -16, stored as 240.
    const int byte = ((16 * hi + lo) % 256 + 256) % 256;
    bin += QChar(static_cast<char16_t>(byte));
  }
  return CriptoBinToText(bin);
}

QString TEvCriptografa::TextToCripto128(QString SText) const {
  if (isBlank(SText) || isBlank(FKey)) return {};
  int o = randomOffset();
  QString out = QStringLiteral("%1").arg(o, 2, 16, QLatin1Char('0')).toUpper();
  const qsizetype L = FKey.size();
  qsizetype k = 0;
  for (QChar c : SText) {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    // The result becomes the offset for the next character. With o = 10, 'A' (65) and key
    // character 'B' (66), 75 XOR 66 is 9, written "09".
    int v = (c.unicode() + o) % 255;
    k = k < L ? k + 1 : 1;
    v ^= FKey[k - 1].unicode();
    out += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
    o = v;
  }
  return out;
}

QString TEvCriptografa::Cripto128ToText(QString SText) const {
  if (isBlank(SText) || isBlank(FKey)) return {};
  int o = parseHex(SText.mid(0, 2));
  const qsizetype L = FKey.size();
  qsizetype k = 0;
  qsizetype p = 3;  // 1-based
  QString out;
  // The body runs at least once, so input holding just the offset pair makes parseHex() throw on
  // an empty string.
  do {
    const int b = parseHex(SText.mid(p - 1, 2));
    k = k < L ? k + 1 : 1;
    const int t = b ^ FKey[k - 1].unicode();
    // Undoes the modulo 255. When t <= o the sum had wrapped: with o = 250 and t = 60 the code is
    // 60 + 255 - 250 = 65.
    out += QChar(static_cast<char16_t>(t <= o ? t + 255 - o : t - o));
    o = b;
    p += 2;
  } while (p < SText.size());
  return out;
}
