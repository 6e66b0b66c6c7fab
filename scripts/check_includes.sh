#!/usr/bin/env bash
# Checks that includes run downwards: each folder of src/ may include only
# the folders below it (and the few headers of the driver that every Part
# is given). Prints each include against the direction; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders each folder may include, besides itself. The text rules read
# lines through the file services, so text/ sits above that seam.
declare -A allowed=(
  [base]=""
  [image]="base"
  [files]="base"
  [text]="base files"
  [console]="base"
  [interpreter]="base files console"
  [config]="base text files console interpreter run"
  [index]="base text files console interpreter run config"
  [pass]="base text files console interpreter run config index"
  [completion]="base text files console interpreter run config index pass"
  [driver]="base text files console interpreter config index pass completion dry_run check"
  [dry_run]="base text files console interpreter config index pass completion driver"
  [check]="base text files console interpreter config index pass completion driver dry_run"
  [testing]="*"
)
# What the driver gives every Part: the run state, CheckBreak, screen
# output, AskLine. The run state holds the setting table and the index
# files, the shared types of the Parts.
run_headers="driver/run_state.h driver/check_break.h driver/screen_output.h driver/ask_line.h"
run_state_types="config/setting_table.h index/index_file.h"

status=0
checked=0
while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%%/*}
  [ "${allowed[$folder]+set}" = set ] || { echo "$file: folder $folder has no rule"; status=1; continue; }
  [ "${allowed[$folder]}" = "*" ] && continue
  while IFS= read -r included; do
    checked=$((checked + 1))
    target=${included%%/*}
    [ "$target" = "$folder" ] && continue
    ok=0
    for below in ${allowed[$folder]}; do
      if [ "$below" = run ]; then
        for header in $run_headers; do [ "$included" = "$header" ] && ok=1; done
      elif [ "$below" = "$target" ]; then
        ok=1
      fi
    done
    if [ "$file" = src/driver/run_state.h ]; then
      for header in $run_state_types; do [ "$included" = "$header" ] && ok=1; done
    fi
    # The top-level sequence, main, the dry run and the check are included
    # by nothing below the top.
    if [ $ok = 1 ] && [ "$folder" != driver ] && [ "$folder" != dry_run ] && [ "$folder" != check ]; then
      case "$included" in driver/program.h | driver/main.* | dry_run/* | check/*) ok=0 ;; esac
    fi
    if [ $ok = 0 ]; then
      echo "$file includes $included: against the direction"
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cc' | grep -v '_test\.cc$' | sort)
echo "include direction: $checked includes of the system's own code checked"
exit "$status"
