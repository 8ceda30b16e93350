#pragma once
// The one CSV format of what a recalculation changes, the same for the job's changes
// file and for the check's report.

#include <QString>

#include "stock/plan/Plano.h"

// The CSV lines: ";" between fields, fields with ";", quotes or line breaks quoted, a
// text field that a spreadsheet would run as a formula led by an apostrophe. The header
// names nine columns; LinhaCsv gives the first eight, and the changes file adds the
// transaction's number (Mudancas.h).
QString CabecalhoCsv();
QString LinhaCsv(const TMudanca &m);
