// Which servers this program works with, by the version string each gives at login.
#include "db/ServerVersion.h"

#include <gtest/gtest.h>

namespace {

// A row with 0, 0, 0 is a string from which no version is taken. Such a row is also unsupported,
// and its refusal words are the string itself in quotes, or a phrase of their own when the string
// is empty.
struct VersionCase {
  const char *text;
  int major, minor, release;
  bool supported, wideTypes;
  const char *refusal;  // words of the refusal, for an unsupported one
};

class ServerVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ServerVersions, AreReadAndCheckedByWhatTheJobReliesOn) {
  const VersionCase &c = GetParam();
  const plat::ServerVersion v = plat::parseServerVersion(QString::fromLatin1(c.text));
  EXPECT_EQ(v.major, c.major);
  EXPECT_EQ(v.minor, c.minor);
  EXPECT_EQ(v.release, c.release);
  EXPECT_EQ(v.sendsWideTypes(), c.wideTypes);
  const QString reason = plat::unsupportedReason(v);
  // An empty reason is how a supported server is told, so the text doubles as the yes or no
  // answer.
  EXPECT_EQ(reason.isEmpty(), c.supported) << reason.toStdString();
  if (!c.supported) {
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.refusal))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Firebird 3.0 ou mais novo"))) << reason.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ServerVersions,
    ::testing::Values(VersionCase{"LI-V3.0.11.33637 Firebird 3.0", 3, 0, 11, true, false, ""},
                      VersionCase{"WI-V3.0.0.32483 Firebird 3.0", 3, 0, 0, true, false, ""},
                      VersionCase{"LI-V4.0.5.3140 Firebird 4.0", 4, 0, 5, true, true, ""},
                      VersionCase{"WI-V5.0.1.1469 Firebird 5.0", 5, 0, 1, true, true, ""},
                      VersionCase{"LI-T6.0.0.1234 Firebird 6.0 Initial", 6, 0, 0, true, true, ""},
                      VersionCase{"WI-V2.5.9.27139 Firebird 2.5", 2, 5, 9, false, false, "Firebird 2.5.9"},
                      VersionCase{"LI-V2.1.7.18553 Firebird 2.1", 2, 1, 7, false, false, "Firebird 2.1.7"},
                      VersionCase{"WI-V1.5.6.5026 Firebird 1.5", 1, 5, 6, false, false, "Firebird 1.5.6"},
                      VersionCase{"WI-V7.5.1.80", 0, 0, 0, false, false, "'WI-V7.5.1.80'"},  // InterBase
                      VersionCase{"Firebird", 0, 0, 0, false, false, "'Firebird'"},
                      VersionCase{"", 0, 0, 0, false, false, "nenhuma resposta"}),
    [](const ::testing::TestParamInfo<VersionCase> &i) { return "Case" + std::to_string(i.index); });

TEST(ServerVersionName, SaysTheNumbersOrThatTheyAreUnknown) {
  EXPECT_EQ(plat::parseServerVersion(QStringLiteral("LI-V4.0.5.3140 Firebird 4.0")).name(),
            QStringLiteral("Firebird 4.0.5"));
  // A null string parses without an error, and name() then gives fixed words rather than "Firebird
  // 0.0.0".
  EXPECT_EQ(plat::parseServerVersion(QString()).name(), QStringLiteral("Firebird (versão desconhecida)"));
}

}  // namespace
