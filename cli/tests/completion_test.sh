#!/usr/bin/env bash
# The bash completion offers what orvanectl takes: its commands (as the program's own help
# lists them), each command's options and the kill switch's words.
#   completion_test.sh ORVANECTL COMPLETION_FILE
set -euo pipefail
orvanectl=$1
source "$2"

complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _orvanectl
  echo "${COMPREPLY[*]}"
}

fail=0
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words orvanectl "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: orvanectl $* -> '$got', want '$want'"
    fail=1
  fi
}

# The commands of the help's "Commands:" section, in its order.
commands=$("$orvanectl" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF && !/^Commands:/ {print $1}' | xargs)
expect "$commands --json --socket --help" ""
expect "killswitch" k
expect "status servers" --socket /tmp/x s
expect "on off status --json --socket --help" --json killswitch ""
expect "--entry" connect DE --e
expect "--refresh" servers --r
expect "--bytes" logs --b
expect "" logs --bytes ""

# Every option a command's help shows is offered for it.
for command in $commands; do
  offered=" $(complete_words orvanectl "$command" -) "
  for option in $("$orvanectl" "$command" --help | sed -n '/^Options:/,$p' | awk '/^  -/ {print $1}'); do
    if [[ $offered != *" $option "* ]]; then
      echo "FAIL: '$command' does not offer $option"
      fail=1
    fi
  done
done
exit $fail
