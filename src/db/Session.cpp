/*
 * Asks a new attachment for its version, refuses an unsupported server, then adjusts the types it
 * will send. The refusal comes first, so such a server never receives a SET statement.
 */
#include "db/Session.h"

#include "db/FbApi.h"

namespace plat::fb {

using namespace Firebird;

namespace {

// The first text of an isc_info_firebird_version answer: a count, then each text as a
// length byte and its bytes. Empty when the server gave none.
QString firstVersionText(const unsigned char *buffer, unsigned size) {
  if (size < 5 || buffer[0] != isc_info_firebird_version) return {};
  // The length is two bytes, low byte first, and counts what follows it. A single text of 27 bytes
  // gives 29: the count, the length byte and the text.
  const unsigned length = buffer[1] | (buffer[2] << 8);
  if (length < 2 || 3 + length > size || buffer[3] == 0) return {};
  const unsigned textLength = buffer[4];
  // Keeps the text inside its block: in that example 5 + 27 is exactly 3 + 29, and one byte more
  // would be refused.
  if (5 + textLength > 3 + length) return {};
  return QString::fromLatin1(reinterpret_cast<const char *>(buffer + 5), static_cast<qsizetype>(textLength));
}

}  // namespace

ServerVersion startSession(Status &st, IAttachment *att) {
  const unsigned char items[] = {isc_info_firebird_version, isc_info_end};
  unsigned char buffer[512] = {};
  att->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer);
  const ServerVersion version = parseServerVersion(firstVersionText(buffer, sizeof buffer));
  if (const QString reason = unsupportedReason(version); !reason.isEmpty()) {
    throw UnsupportedServer(reason.toStdString());
  }
  if (version.sendsWideTypes()) {
    att->execute(st.get(), nullptr, 0, "SET BIND OF TIME ZONE TO LEGACY", SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                 nullptr);
    if (clientMajor() < 4) {
      att->execute(st.get(), nullptr, 0, "SET BIND OF INT128 TO LEGACY", SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                   nullptr);
    }
  }
  return version;
}

}  // namespace plat::fb
