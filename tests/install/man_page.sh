#!/bin/sh
# The xbm(1) page is well-formed mdoc, which man (groff) formats without a
# warning in any locale, carries the tool's version, and tells about
# everything the tool's help does: every command that 'xbm --help' lists has
# a line of its own in the SYNOPSIS, and every option that a help text names
# appears in the page, and so does every number the help texts give (the
# limits, which the help takes from the code's constants: a limit changed in
# the code and not in the page fails here).
#   man_page.sh PAGE XBM
set -eu
page=$1
xbm=$2
for tool in mandoc groff; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint -W warning: $lint"
warnings=$(LC_ALL=C groff -mandoc -T ascii -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
# As a reader sees it, without the overstrike that marks bold and underline.
text=$(mandoc -T ascii "$page" | sed 's/.\x08//g')

version=$("$xbm" --version)
printf '%s\n' "$text" | tail -n 1 | grep -qF "xbmfilter ${version#xbm }" ||
  fail "the page's footer does not carry the version of '$xbm --version' ($version)"

commands=$("$xbm" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ {print $1}' | sort -u)
[ -n "$commands" ] || fail "'xbm --help' lists no commands"
synopsis=$(printf '%s\n' "$text" | sed -n '/^SYNOPSIS/,/^[A-Z]/p')
for command in $commands; do
  printf '%s\n' "$synopsis" | grep -qE "^ +xbm (\[[^]]*\] )*$command( |$)" ||
    fail "the SYNOPSIS has no line for the command $command"
done

options=$( { "$xbm" --help; for command in $commands; do "$xbm" "$command" --help; done; } |
  grep -oE '(^|[ ,(])--?[a-zA-Z][a-zA-Z-]*' | sed 's/^[ ,(]//' | sort -u)
[ -n "$options" ] || fail "the help texts name no options"
for option in $options; do
  printf '%s\n' "$text" | grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" ||
    fail "the page does not name the option $option"
done

helps=$( { "$xbm" --help; for command in $commands; do "$xbm" "$command" --help; done; } )
case "$helps" in
*'{'[A-Z]*'}'*) fail "a help text keeps a placeholder: $(printf '%s\n' "$helps" | grep -oE '[{][A-Z_]+[}]' | head -n 1)" ;;
esac
numbers=$(printf '%s\n' "$helps" | grep -oE '(^|[^0-9A-Za-z-])[0-9]{2,}( MiB)?' | sed 's/^[^0-9]//' | sort -u)
[ -n "$numbers" ] || fail "the help texts give no numbers"
while IFS= read -r number; do
  [ -n "$number" ] || continue
  printf '%s\n' "$text" | tr '\n' ' ' | grep -qE "(^|[^0-9])$number([^0-9]|$)" ||
    fail "the page does not give the number $number that the help gives"
done <<EOF_NUMBERS
$numbers
EOF_NUMBERS

[ $status -eq 0 ] && echo "the page is well formed, names the commands $(echo $commands) and the options $(echo $options), and gives the numbers $(echo $numbers)"
exit $status
