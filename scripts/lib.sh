# Shared by the scripts: where the local server keeps its databases.
# shellcheck shell=bash
dados=/var/lib/firebird/3.0/data
