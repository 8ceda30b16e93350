# Shared by the scripts: the local Firebird servers and where each keeps its databases.
# shellcheck shell=bash

# servidor_local [VERSION]: sets, for the local server of that version (3.0 by default;
# each script that names a server calls it),
#   versao  its version;
#   porta   its port on 127.0.0.1: 3050 for 3.0, 3051 for 4.0, as Debian runs a second
#           installed version;
#   dados   the folder where it keeps its databases, the same path for the server and
#           for this machine's tools;
#   raiz    the root its files live under: empty when this machine's own Debian has
#           the server's package (3.0 on Debian 12 and 13, 4.0 on Debian 13), else a
#           Debian 13 root of our own (4.0 on Debian 12), made by scripts/firebird.
servidor_local() {
  versao=${1:-3.0}
  case "$versao" in
    3.0) porta=3050 ;;
    4.0) porta=3051 ;;
    *) echo "servidor_local: não há servidor local Firebird '$versao' (3.0 ou 4.0)" >&2; return 1 ;;
  esac
  dados=/var/lib/firebird/$versao/data
  raiz=
  if [ "$versao" = 4.0 ] && ! debian_com_firebird4; then raiz=/srv/urederer/trixie; fi
}

# Whether this machine's Debian packages a Firebird 4.0 server (Debian 13 and later).
debian_com_firebird4() {
  local id=
  id=$(. /etc/os-release 2>/dev/null; echo "${VERSION_ID:-}")
  [ -n "$id" ] && [ "${id%%.*}" -ge 13 ] 2>/dev/null
}

# What the build needs, as debian/control's Build-Depends say it (build-essential comes
# with them), installed when dpkg-checkbuilddeps finds something missing. apt's words go
# to standard error: a caller's standard output may be its answer.
dependencias_de_construcao() {
  if ! { command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps >/dev/null 2>&1; }; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends ./ >&2
  fi
}

# An INI value that reads back exactly, whatever it holds: quoted, with backslash and
# quote escaped, and a leading "@" doubled (a single one would be read as a type marker).
ini_valor() {
  local v=$1
  v=${v//\\/\\\\}
  v=${v//\"/\\\"}
  [ "${v:0:1}" = "@" ] && v="@$v"
  printf '"%s"' "$v"
}
