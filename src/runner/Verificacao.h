#pragma once
// The check mode of the worker: "urederer --check PACOTE" (the package's connection
// string and unit) or "urederer --check --db SERVER/PORT:DATABASE --unit N|all". It
// compares what a recalculation would write with what is stored and writes nothing: the
// differences go to standard output as CSV (one line per value), a summary to standard
// error. The credentials and bounds come from the settings, as for a job.
//
// Exit status: 0 nothing differs, 3 something differs, 1 the check could not be
// completed (connection, a unit that does not exist), 2 unusable input (package,
// settings, options).

#include <QStringList>

// `argumentos`: the program's arguments after "--check". Reads the settings itself: as a
// monitoring plugin (--nagios), settings that cannot be used are UNKNOWN (status 3) with
// the plugin's line, like any other unusable input.
// `recusa`, when given, is why the command line cannot be used (said as any other
// unusable input is, after --nagios is looked for).
int Verifica(const QStringList &argumentos, const QString &recusa = {});

// A check ended by a signal: its metrics file, when it has one, says it did not
// complete (keeping the last completed check's time and figures). Called once, from the
// thread that hears the signal; the process ends right after.
void InterrompeVerificacao(int sinal);
