#pragma once
// The job monitor: one row per indicator in MON_INDICADORES, written through a
// connection of its own built from a copy of the main connection's parameter set.
//
// State "INICIOU" writes INICIOU (the window's start time hI), nulls TERMINOU and TEMPO;
// any other state writes TERMINOU (now) and TEMPO (now - hI) and leaves INICIOU alone.
// Every write sets INDICADOR, MEMORIA (peak, ",.# Kb"), MENSAGEM (the state) and LOGIN.
// Times are "hh:mm:ss" and numbers use the locale's separators; the indicator is bound
// as a parameter. A row that does not exist is inserted, one that does is updated. Every
// text longer than its column (widths read from the table's metadata at each call) is
// cut to the column's width, the indicator included, so a long message, login or action
// never keeps the row from being written.
//
// Throws plat::DbError when the database cannot be reached or the read fails. A change
// that the database refuses when it is applied is rolled back and raises nothing; the
// result says whether the row was written (true) or refused (false).
//
// Thread rule: callable from any thread; one process-wide lock serialises the writes.

#include <QLocale>
#include <QString>
#include <QTime>

namespace plat {
class ConnectionParams;
}

bool AtualizaMonitor(const plat::ConnectionParams &params, const QTime &hI, double mM, const QString &indicador,
                     const QString &login, const QString &estado, const QLocale &loc = QLocale());
