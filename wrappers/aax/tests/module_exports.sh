#!/usr/bin/env bash
# The AAX module exports its seven entry points and nothing else.
#   module_exports.sh <module.so>
set -euo pipefail
module=${1:?usage: $0 <module.so>}
# Sorted by bytes, as the expected list is, whatever the locale.
exported=$(nm -D --defined-only --format=just-symbols "$module" | LC_ALL=C sort | tr '\n' ' ')
expected="ACFCanUnloadNow ACFGetClassFactory ACFGetSDKVersion ACFRegisterComponent ACFRegisterPlugin ACFShutdown ACFStartup "
if [ "$exported" != "$expected" ]; then
  echo "exported: $exported" >&2
  echo "expected: $expected" >&2
  exit 1
fi
echo "exports: $exported"
