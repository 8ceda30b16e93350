#pragma once
// The process's character type, made UTF-8 before Qt starts.
//
// A program started with the C locale (by a service manager, under LANG= or LC_ALL=C)
// has an ASCII character type. Qt 6.8 and newer then warn on standard error at start
// ("Detected locale "C" with character encoding "ANSI_X3.4-1968", which is not UTF-8")
// and switch to C.UTF-8 themselves, and the Firebird client reads a database's file name
// through it, refusing every accented one. useUtf8CharacterType() sets LC_CTYPE to
// C.UTF-8 in the environment when the locale the environment gives has another character
// type, and makes the process's own character type C.UTF-8 too (the environment may
// name a locale this machine lacks, and the application object's setlocale(LC_ALL, "")
// then fails whole, leaving the process's locale as it was). Only the character type
// changes: numbers, collation, dates and messages keep the locale the environment gives
// (a value of LC_ALL goes to each of them, since LC_ALL would override LC_CTYPE).
//
// Call first thing in main, before any other thread and before the application object.

namespace plat {

void useUtf8CharacterType();

}  // namespace plat
