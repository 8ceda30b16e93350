#pragma once
// The check's figures in the forms monitoring systems read: one line of a monitoring
// plugin (Nagios, Icinga, Checkmk, Zabbix's plugin support), and the Prometheus text
// format of node_exporter's textfile collector.

#include <QString>
#include <cstdint>
#include <optional>

// What one run of the check found.
struct TFigurasConferencia {
  bool concluida = false;  // false: the check could not run or be completed
  QString motivo;          // why, when not concluded
  QString banco;           // "server/port:database", for the metrics' label
  QString selecao;         // the units asked for, "all" or a unit's number, for the metrics' label
  long unidades = 0, produtos = 0, produtosDiferentes = 0;
  long estoque = 0, lotes = 0, diarios = 0, itens = 0;  // rows that differ, per table
  double segundos = 0;
  bool difere() const { return estoque + lotes + diarios + itens > 0; }
};

// The plugin's thresholds on the products that differ: WARNING above `aviso`, CRITICAL
// above `critico` (none: never). Rows that differ elsewhere (daily rows, batch codes)
// with no product differing are a WARNING.
struct TLimites {
  long aviso = 0;
  std::optional<long> critico;
};

enum class EstadoPlugin { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

EstadoPlugin Estado(const TFigurasConferencia &f, const TLimites &l);
// What the plugin prints, as monitoring plugins do: a short first line, "URederer STATE
// - text | perfdata" (the text at most kMaxTextoCurto characters, so that it fits a
// status screen or a text message), then one line of long output with the details (the
// cause of a check that could not complete, whole). No "|" in either text.
constexpr int kMaxTextoCurto = 60;
QString LinhaPlugin(const TFigurasConferencia &f, const TLimites &l);

// The metrics file's text. `ultimaConcluida` is the Unix time of the last check that
// completed: this one's when it did, else the one the previous file said (none: 0).
//
// A check that did not complete says so (success 0) and keeps, from `anterior` (the
// file it replaces), the last completed check's time and figures: an alert on a drift
// must not clear because one check could not see it. Without an earlier completed
// check its figures are left out, not written as zeros.
QString TextoMetricas(const TFigurasConferencia &f, std::int64_t ultimaConcluida, const QString &anterior = {});
// The last-completed time a metrics file says, or nothing.
std::optional<std::int64_t> UltimaConcluida(const QString &texto);
