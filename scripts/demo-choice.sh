# Sourced by scripts/run: whether a start is the demo's.
#
# demo_wanted BUILD ARGUMENTS...: true when the program, started from the build folder BUILD with these
# arguments and this environment, would start with a placeholder CRM address: no address given (--url
# followed by one, --url=..., or KELVO_URL set), and the build's address (its test address with --test)
# has a host under .invalid, as in a build configured without one, or the folder is not configured yet.
demo_wanted() {
  local build=$1 setting=KELVO_PUBLIC_CRM_URL address host i
  shift
  local args=("$@")
  [[ -n ${KELVO_URL+set} ]] && return 1
  for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      --url) ((i + 1 < ${#args[@]})) && return 1 ;;
      --url=*) return 1 ;;
      --test) setting=KELVO_TEST_CRM_URL ;;
    esac
  done
  address=$(sed -n "s/^$setting:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
  [[ -z $address ]] && return 0
  host=${address#*://}
  host=${host%%[/?#]*}
  host=${host##*@}
  host=${host%:*}
  host=${host,,}
  host=${host%.}
  [[ $host == invalid || $host == *.invalid ]]
}
