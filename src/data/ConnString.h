#pragma once
// The job's connection string, "server/port:database": its normal form and its parse.

#include <QString>

class QLocale;
namespace plat {
class ConnectionParams;
}

struct TPartesConexao {
  QString Server;
  QString Port;
  QString DataBase;
};

// The server's port when a connection string names none.
inline constexpr const char *kPortaPadrao = "3050";

// The parse of every connection of the program. With c the position of the first ":"
// and p that of the first "/" (1-based, 0 when absent):
//   - "server:database" (something before the colon and no "/" before it): Server the
//     part before the colon, Port the default one, DataBase everything after the colon;
//   - otherwise DataBase is everything after c (all of s when c is 0); Server the first
//     min(c, p) - 1 characters (empty when c or p is 0); Port the (up to) four
//     characters after p, or the first four of s when p is 0.
TPartesConexao ParseStringConexao(const QString &s);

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

// The parameters of the settings' own database, used before a package names one:
// User_Name, Password, Protocol "TCPIP", Server (localhost when empty), the default
// port, Database and DriverID "FB".
void PreencheParametrosPadrao(plat::ConnectionParams &params, const QString &servidor, const QString &banco,
                              const QString &usuario, const QString &senha);
