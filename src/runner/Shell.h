#pragma once
// Texts as words of a shell, for the command lines the worker prints for an operator
// to paste (the check's repair line). A pasted word reaches every byte of the text.

#include <QString>

// `s` as one word: between single quotes, each inner quote closed, escaped and opened
// again. A text with a control character (a line break, a tab) cannot be pasted that
// way from a one-line summary: it is written in bash's $'...' form instead, each such
// character escaped (\n, \t, \xHH).
QString AspasShell(QString s);
// A path as one word: as it stands when it holds only characters the shell takes
// literally, else quoted as AspasShell quotes it.
QString CaminhoShell(const QString &caminho);
