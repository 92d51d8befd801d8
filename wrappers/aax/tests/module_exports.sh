#!/usr/bin/env bash
# The AAX module exports its seven entry points and nothing else.
#   module_exports.sh <module.so>
set -euo pipefail
module=${1:?usage: $0 <module.so>}
exported=$(nm -D --defined-only --format=just-symbols "$module" | sort | tr '\n' ' ')
expected="ACFCanUnloadNow ACFGetClassFactory ACFGetSDKVersion ACFRegisterComponent ACFRegisterPlugin ACFShutdown ACFStartup "
if [ "$exported" != "$expected" ]; then
  echo "exported: $exported" >&2
  echo "expected: $expected" >&2
  exit 1
fi
echo "exports: $exported"
