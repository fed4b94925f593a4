#!/usr/bin/env bash
# The run script's choice of the demo (scripts/demo-choice.sh) for build folders of each kind and the ways
# an address is given: a placeholder address (a host under .invalid) starts the demo, any other the program.
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {  # build NAME PUBLIC TEST: a configured build folder with these addresses
  mkdir -p "$work/$1"
  printf 'KELVO_PUBLIC_CRM_URL:STRING=%s\nKELVO_TEST_CRM_URL:STRING=%s\n' "$2" "$3" >"$work/$1/CMakeCache.txt"
}
build placeholders https://crm.kelvo.invalid/ https://crm-test.kelvo.invalid/
build real https://crm.example.com/ https://crm-test.kelvo.invalid/
build real-test https://crm.kelvo.invalid/ https://crm-test.example.com:8443/
build odd-placeholder "HTTPS://User@CRM.Kelvo.INVALID.:8443/path?q" https://x.invalid
build invalid-lookalike https://crm.invalid.example.com/ https://crm.notinvalid/
mkdir -p "$work/unconfigured"

failures=0
expect() {  # expect demo|program FOLDER [ARGUMENTS...]
  local wanted=$1 folder=$2 got=program
  shift 2
  demo_wanted "$work/$folder" "$@" && got=demo
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: $folder $* (KELVO_URL ${KELVO_URL-unset}): $got, expected $wanted"
    failures=$((failures + 1))
  fi
}

expect demo placeholders
expect demo unconfigured
expect demo placeholders --tepside-basla
expect demo placeholders --test
expect program real
expect demo real --test
expect demo real-test
expect program real-test --test
expect demo odd-placeholder
expect program invalid-lookalike
expect program invalid-lookalike --test
# An address given to the program itself: the program, whatever the build's.
expect program placeholders --url https://crm.example.com/
expect program placeholders --url=https://crm.example.com/
expect program placeholders --test --url=
expect demo placeholders --url        # "--url" with nothing after it gives no address
expect program unconfigured --url=x
KELVO_URL=https://crm.example.com/ expect program placeholders
KELVO_URL= expect program placeholders  # set, even empty, it is the address the program takes

((failures == 0)) && echo "every case as expected"
exit $((failures > 0))
