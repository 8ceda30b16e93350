#pragma once
// The Firebird server's version, as the server says it at login, and what this program
// needs of it. Pure: no Firebird header, no connection.
//
// The job and the check rely on record versions (RDB$RECORD_VERSION, the compare-and-
// write of every product), which came with Firebird 3.0; a server older than that, or
// one whose version cannot be read, is refused before anything is read or written.
// Firebird 4.0 and newer return wider types for the system's expressions (NUMERIC(38)
// for sums of NUMERIC(15,x), TIME/TIMESTAMP WITH TIME ZONE for CURRENT_TIME and
// CURRENT_TIMESTAMP, DECFLOAT): the connection asks such a server for Firebird 3's
// types where that is exact (see Connection).

#include <QString>

namespace plat {

struct ServerVersion {
  int major = 0, minor = 0, release = 0;
  QString text;  // the server's own words ("LI-V4.0.5.3140 Firebird 4.0"); empty if none
  bool known() const { return major > 0; }
  // "Firebird 4.0.5", or "Firebird (versão desconhecida)".
  QString name() const;
  // Whether the server sends Firebird 4's types unless told otherwise.
  bool sendsWideTypes() const { return major >= 4; }
};

// Reads the version out of the server's version string, as isc_info_firebird_version
// gives it: a platform prefix, "-V" (or "-T", "-B", "-A" for test builds) and the
// numbers ("LI-V3.0.11.33637 Firebird 3.0", "WI-T6.0.0.1 Firebird 6.0 Initial"). A text
// without them, or without the word Firebird, gives an unknown version.
ServerVersion parseServerVersion(const QString &text);

// Empty when the server has what this program relies on; otherwise the sentence that
// says which version was found and what is needed.
QString unsupportedReason(const ServerVersion &v);

}  // namespace plat
