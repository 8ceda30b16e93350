/*
 * Exercises a keyed text cipher in its binary, hexadecimal and 128 forms, first through the
 * conversion methods and then through properties that hold one text in several forms. Fixed
 * vectors pin the output for a known key, and round trips cover wider ranges of characters. The
 * key has to be set before anything is converted: without one the results are empty, and a change
 * of key clears the stored text. Bad hexadecimal input is tolerated by one form and raises
 * CriptoError in the other.
 */
#include "cipher/ECripto.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Vectors worked out from the algorithm by a separate script (not by this code), under
// a test key of eleven upper-case letters.
const QString kKey = QStringLiteral("QWERTYUIOPA");

struct Vector {
  QString plain;
  QString hex;
};

const Vector kVectors[] = {
    {QStringLiteral("[{\"ACAO\":\"ESTOQUE\",\"LOGIN\":\"maria\"}]"),
     QStringLiteral("053A77393729313A7B717E2D1B272C254477402103362109382B564B44222E22335B132D")},
    {QStringLiteral("ação"), QStringLiteral("37A4B239")},
    {QStringLiteral("A"), QStringLiteral("19")},
};

TEST(Cipher, HexFormMatchesIndependentVectors) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  for (const Vector &v : kVectors) {
    EXPECT_EQ(c.TextToCriptoHex(v.plain), v.hex);
    EXPECT_EQ(c.CriptoHexToText(v.hex), v.plain);
    EXPECT_EQ(c.CriptoHexToText(v.hex.toLower()), v.plain);              // digits of either case
    EXPECT_EQ(c.CriptoHexToText(v.hex + QStringLiteral("F")), v.plain);  // odd trailing digit ignored
  }
}

TEST(Cipher, OneCharacterKeyUsesThatCharacterEverywhere) {
  TEvCriptografa c(nullptr);
  c.SetKey(QStringLiteral("Z"));
  // Each character becomes two hexadecimal digits, so three characters give six.
  EXPECT_EQ(c.TextToCriptoHex(QStringLiteral("abc")), QStringLiteral("383E3C"));
}

TEST(Cipher, BinaryFormIsItsOwnInverseForAnyText) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  QString all;
  // Steps of 7 sample the whole 16-bit range, from zero up to 0xFFFE and through unpaired
  // surrogates, so the binary form must treat each code unit as a plain number.
  for (int u = 0; u < 0x10000; u += 7) all += QChar(static_cast<char16_t>(u));
  EXPECT_EQ(c.CriptoBinToText(c.TextToCriptoBin(all)), all);
  EXPECT_EQ(c.TextToCriptoBin(all).size(), all.size());
  // The hexadecimal form keeps only the low byte: U+20AC comes back as U+00AC.
  EXPECT_EQ(c.CriptoHexToText(c.TextToCriptoHex(QString(QChar(0x20AC)))), QString(QChar(0x00AC)));
}

TEST(Cipher, MalformedHexNeverFails) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  // Only the length is fixed: one pair of characters gives one character, whatever its value.
  EXPECT_EQ(c.CriptoHexToText(QStringLiteral("ZZ")).size(), 1);
  EXPECT_EQ(c.CriptoHexToText(QStringLiteral("D")), QString());
}

TEST(Cipher, EmptyInputAndEmptyKey) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  // The braces hold pointers to six methods of one signature, which lets a single loop check that
  // empty input gives empty output in each.
  for (auto f :
       {&TEvCriptografa::TextToCriptoBin, &TEvCriptografa::CriptoBinToText, &TEvCriptografa::TextToCriptoHex,
        &TEvCriptografa::CriptoHexToText, &TEvCriptografa::TextToCripto128, &TEvCriptografa::Cripto128ToText}) {
    EXPECT_EQ((c.*f)(QString()), QString());
  }
  c.SetKey(QString());
  // Without a key the binary and hexadecimal forms give empty text, never a half cipher.
  EXPECT_EQ(c.TextToCriptoBin(QStringLiteral("abc")), QString());
  EXPECT_EQ(c.TextToCriptoHex(QStringLiteral("abc")), QString());
  EXPECT_EQ(c.CriptoHexToText(QStringLiteral("3E")), QString());
  EXPECT_EQ(c.TextToCripto128(QStringLiteral("abc")), QString());
}

TEST(Cipher128, DecipherMatchesAnIndependentVector) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  // Only deciphering can be checked against fixed text, because enciphering varies from call to
  // call. The 22 digits are a leading pair plus ten pairs for the ten characters.
  EXPECT_EQ(c.Cripto128ToText(QStringLiteral("3CDA10B4B286AA75AA40FF")), QStringLiteral("Olá, mundo"));
  EXPECT_EQ(c.Cripto128ToText(QStringLiteral("3cda10b4b286aa75aa40ff")), QStringLiteral("Olá, mundo"));
}

TEST(Cipher128, RoundTripsAndVariesBetweenCalls) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  QString text;
  for (int u = 1; u <= 0xFE; ++u) text += QChar(static_cast<char16_t>(u));
  QSet<QString> seen;
  for (int i = 0; i < 8; ++i) {
    const QString ciphered = c.TextToCripto128(text);
    // The leading pair adds two digits: 254 characters give 2 + 508 = 510.
    EXPECT_EQ(ciphered.size(), 2 + 2 * text.size());
    EXPECT_EQ(c.Cripto128ToText(ciphered), text);
    seen.insert(ciphered.left(2));
  }
  // The leading pair must take at least two values over the eight calls.
  EXPECT_GT(seen.size(), 1);
  // Text of nothing but white space gives an empty result, so it does not survive a round trip.
  EXPECT_EQ(c.TextToCripto128(QStringLiteral(" \t ")), QString());
}

TEST(Cipher128, ShortOrNonHexInputIsAConversionError) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  // A leading pair with nothing after it is too short, whereas wholly empty input is accepted and
  // gives empty text.
  EXPECT_THROW(c.Cripto128ToText(QStringLiteral("3C")), CriptoError);
  EXPECT_THROW(c.Cripto128ToText(QStringLiteral("3CZZ")), CriptoError);
  EXPECT_NO_THROW(c.Cripto128ToText(QStringLiteral("3CD")));  // third character read alone
}

TEST(CipherProperties, WritesKeepTheThreeFormsInStep) {
  TEvCriptografa c(nullptr, QStringLiteral("!@#$"));
  EXPECT_EQ(c.Key(), QStringLiteral("!@#$"));
  // The key is set before the text because a different key empties all three forms, as the end of
  // this test shows.
  c.SetKey(kKey);
  c.SetText(QStringLiteral("ação"));
  EXPECT_EQ(c.CriptoHex(), QStringLiteral("37A4B239"));
  EXPECT_EQ(c.CriptoBinToText(c.CriptoBin()), QStringLiteral("ação"));
  c.SetCriptoHex(QStringLiteral("19"));
  EXPECT_EQ(c.Text(), QStringLiteral("A"));
  c.SetCriptoBin(c.TextToCriptoBin(QStringLiteral("xy")));
  EXPECT_EQ(c.Text(), QStringLiteral("xy"));
  EXPECT_EQ(c.CriptoHex(), c.TextToCriptoHex(QStringLiteral("xy")));
  c.SetKey(kKey);  // same key: nothing changes
  EXPECT_EQ(c.Text(), QStringLiteral("xy"));
  // The old text is dropped, not enciphered again under the new key.
  c.SetKey(QStringLiteral("OUTRACHAVEX"));
  EXPECT_EQ(c.Text(), QString());
  EXPECT_EQ(c.CriptoBin(), QString());
  EXPECT_EQ(c.CriptoHex(), QString());
}

}  // namespace
