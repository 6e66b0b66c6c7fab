#!/usr/bin/env bash
# Checks that includes run downwards: each folder of src/ may include only
# the folders below it. Prints each include against the direction; exits 1
# if any.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders from the bottom up; each may include itself and the folders
# before it. host/ holds the system calls of the file services behind one
# Env, which a disk image implements too. The text rules read lines through the file services, so text/
# sits above that seam. run/ is what the run gives every Part: the run
# state, with the setting table and the index files it holds, CheckBreak,
# screen output and AskLine. sequence/ is the top-level sequence that the
# dry run shares with the driver, which is the top floor alone. testing/
# may include anything.
order=(base host image files text console interpreter run config index pass completion sequence
  dry_run check driver)
# The floors under the run name what they stand on: the disk images and the
# seams are beside each other, not above.
declare -A only=([image]="base host" [files]="base host" [text]="base files" [console]="base"
  [interpreter]="base files console")

declare -A rank=()
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
checked=0
while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%%/*}
  [ "$folder" = testing ] && continue
  [ "${rank[$folder]+set}" = set ] || { echo "$file: folder $folder has no rule"; status=1; continue; }
  while IFS= read -r included; do
    checked=$((checked + 1))
    target=${included%%/*}
    [ "$target" = "$folder" ] && continue
    ok=0
    if [ "${rank[$target]+set}" = set ] && [ "${rank[$target]}" -lt "${rank[$folder]}" ]; then
      ok=1
      if [ "${only[$folder]+set}" = set ]; then
        ok=0
        for below in ${only[$folder]}; do [ "$below" = "$target" ] && ok=1; done
      fi
    fi
    if [ $ok = 0 ]; then
      echo "$file includes $included: against the direction"
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cc' | grep -v '_test\.cc$' | sort)
echo "include direction: $checked includes of the system's own code checked"
exit "$status"
