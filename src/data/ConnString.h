#pragma once
// The job's connection string, "server/port:database": its normal form and its parse.

#include <QString>

#include "db/ConnectionParams.h"

class QLocale;
namespace plat {
class Settings;
}

struct TPartesConexao {
  QString Server;
  QString Port;
  QString DataBase;
};

// The server's port when a connection string names none.
inline constexpr const char *kPortaPadrao = "3050";

// The parse of every connection of the program, as the string is written:
//   - "server/port:database": Server the part before the first "/", Port every
//     character between that "/" and the first ":" after it, DataBase everything after
//     that ":" (a Windows path keeps its drive letter's colon);
//   - "server:database" (no "/" before the first ":"): Port the default one, so the
//     first "/" of a Unix path never splits a port out of the path;
//   - an IPv6 address between brackets ("[::1]/3051:/db"): the first ":" after "]".
// The port is written back as its number ("03050" becomes "3050"). Throws
// plat::Error(BadInput), naming the problem and the string, for a port that is not a
// whole number from 1 to 65535, and for a string with no database (no ":", or nothing
// after it): a job must never reach another database than the one its string names.
TPartesConexao ParseStringConexao(const QString &s);

// "server, port and database" as an operator reads them in a summary.
QString DescreveConexao(const TPartesConexao &partes);

// The normal form of STRINGCONEXAO: trimmed of codes up to 32; the part before the first
// ":" upper-cased with the locale's casing while the database part keeps its letter case
// (Linux paths are case-sensitive; without a ":" the whole string is the database);
// then each "//" folded to "/" and each pair of backslashes to one, left to right.
QString NormalizaStringConexao(const QString &s, const QLocale &loc);

// Sets, in this order, SQLDialect "3", CharacterSet "WIN1252", User_Name, Password,
// Protocol "TCPIP", DataBase, Server and Port: the parameters of every connection made
// from a connection string.
void PreencheParametros(plat::ConnectionParams &params, const TPartesConexao &partes, const QString &usuario,
                        const QString &senha);

// The bounds every connection of a run gets, from the settings' URE_DB_CONNECT_TIMEOUT,
// URE_LOCK_TIMEOUT and URE_READ_TIMEOUT: the one place they are read. Throws
// plat::SettingsError for a value out of its range.
plat::ConnectionBounds LimitesDaConexao(const plat::Settings &settings);
