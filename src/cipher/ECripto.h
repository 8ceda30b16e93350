#pragma once
// TEvCriptografa: the reversible string cipher shared with the launching system.
//
// Three ciphered forms of a 16-bit text under a key: the binary form (same length,
// reversed, low bytes masked by a key stream), the hexadecimal form (the binary form as
// two upper-case hex digits per character: the form of the job parameter package) and
// the randomised, chained 128 form.
//
// Invariant: after any property write, Text, CriptoBin and CriptoHex describe the same
// plain text under the current Key; a change of Key empties all three.
//
// With an empty key the binary and hexadecimal functions return empty text for any
// input (as the 128 form does), so a missing key never yields a half-ciphered text.
//
// Thread rule: an instance belongs to one thread. The six functions read only Key.
// TextToCripto128 pumps the event loop of the application object, when one exists.

#include <QObject>
#include <QString>
#include <stdexcept>

#include "base/Error.h"

// A text the cipher cannot read (bad input).
class CriptoError : public plat::Error {
 public:
  explicit CriptoError(const std::string &message) : plat::Error(plat::ErrorKind::BadInput, message) {}
};

class TEvCriptografa : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString CriptoBin READ CriptoBin WRITE SetCriptoBin)
  Q_PROPERTY(QString CriptoHex READ CriptoHex WRITE SetCriptoHex)
  Q_PROPERTY(QString Key READ Key WRITE SetKey)
  Q_PROPERTY(QString Text READ Text WRITE SetText)

 public:
  // The owner destroys the component with itself. `defaultKey` is the deployment's
  // default key (a setting; there is no built-in one).
  explicit TEvCriptografa(QObject *AOwner = nullptr, const QString &defaultKey = QString());

  const QString &CriptoBin() const { return FCriptoBin; }
  const QString &CriptoHex() const { return FCriptoHex; }
  const QString &Key() const { return FKey; }
  const QString &Text() const { return FText; }

  void SetCriptoBin(const QString &value);
  void SetCriptoHex(const QString &value);
  void SetKey(const QString &value);
  void SetText(const QString &value);

  QString TextToCriptoBin(QString SText) const;
  QString CriptoBinToText(QString SText) const;
  QString TextToCriptoHex(QString SText) const;
  QString CriptoHexToText(QString SText) const;
  QString TextToCripto128(QString SText) const;
  // Throws CriptoError when a digit pair is not a hexadecimal number.
  QString Cripto128ToText(QString SText) const;

 private:
  // The key stream applied in place to `s`, positions 1..n.
  void Mask(QString &s) const;

  QString FKey;
  QString FText;
  QString FCriptoBin;
  QString FCriptoHex;
};
