#!/bin/sh
# The address dialog and hand-overs in a running browser (torvex --headless
# --steps): a typed path opens, absolute or under the home folder; a failed
# load shows its reason and leaves the reader on the document that was on
# show, and is not recorded in the history; a folder opens in the folder
# view, typed or handed over, also when the folder view is already shown.
# Usage: torvex_address.sh TORVEX TESTDATA_APP OUTDIR
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
rm -rf "$3" && mkdir -p "$3"
fixtures=$2
printf '<html><head><title>Typed</title></head><body><p>A page under the home folder.</p></body></html>\n' \
    > "$home/typed.html"
cat > "$home/address.steps" <<EOF
address $fixtures/second.html
address /nonexistent/torvex/missing.html
address ~/typed.html
address   $fixtures/steps
open $fixtures/nav
open $fixtures/hello.html
open /nonexistent/torvex/gone.html
address http://no-such-host.invalid/page.html
address foo://bar/x
goto ~/typed.html
goto $fixtures/steps
EOF
out=$(HOME="$home" XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 320x480 \
      --steps "$home/address.steps" --png "$3/address.png" "$fixtures/hello.html")
status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
failed=0
# step N TEXT...: the line of picture N holds each text.
step() {
    n=$1
    shift
    line=$(echo "$out" | grep "address-$n.png")
    for text in "$@"; do
        case "$line" in
        *"$text"*) ;;
        *) echo "  FAILED: step $n: no \"$text\" in: $line"; failed=1 ;;
        esac
    done
}
# stepWithout N TEXT: the line of picture N does not hold the text.
stepWithout() {
    case "$(echo "$out" | grep "address-$1.png")" in
    *"$2"*) echo "  FAILED: step $1 has \"$2\""; failed=1 ;;
    esac
}
step 01 " second.html"
stepWithout 01 message
step 02 " second.html message \"Document could not be displayed | No such file or folder\""
stepWithout 02 "folder view"
step 03 " typed.html"
stepWithout 03 message
step 04 "[folder view of file://" "/testdata/app/steps/]"
stepWithout 04 message
step 05 "[folder view of file://" "/testdata/app/nav/]"
step 06 " hello.html"
stepWithout 06 "folder view"
step 07 " hello.html message \"Document could not be displayed | No such file or folder\""
step 08 " hello.html message \"Document could not be displayed | Host name not found\""
step 09 " hello.html message \"Document could not be displayed | The scheme \"foo:\" is not supported\""
# The window's own address key takes typed paths and folders too.
step 10 " typed.html"
stepWithout 10 message
step 11 "[folder view of file://" "/testdata/app/steps/]"
# The page on show is drawn again after a failure.
cmp -s "$3/address-01.png" "$3/address-02.png" || { echo "  FAILED: address-02.png is not second.html"; failed=1; }
cmp -s "$3/address-06.png" "$3/address-07.png" || { echo "  FAILED: address-07.png is not hello.html"; failed=1; }

# The pages shown are in the history; the failed ones are not.
store="$home/device/nimbo_dir/history/hist-store"
text=$(iconv -f UTF-16 -t UTF-8 "$store") || exit 1
echo "$text"
for page in second.html typed.html hello.html; do
    echo "$text" | grep -q "/$page	" || { echo "  FAILED: $page not in the history"; failed=1; }
done
for page in missing.html gone.html no-such-host; do
    echo "$text" | grep -q "$page" && { echo "  FAILED: the failed $page is in the history"; failed=1; }
done
exit $failed
