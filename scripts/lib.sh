# Shared by the scripts: where the local server keeps its databases.
# shellcheck shell=bash
dados=/var/lib/firebird/3.0/data

# An INI value that reads back exactly, whatever it holds: quoted, with backslash and
# quote escaped, and a leading "@" doubled (a single one would be read as a type marker).
ini_valor() {
  local v=$1
  v=${v//\\/\\\\}
  v=${v//\"/\\\"}
  [ "${v:0:1}" = "@" ] && v="@$v"
  printf '"%s"' "$v"
}
