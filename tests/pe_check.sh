#!/usr/bin/env bash
# Checks the export and import tables of VX32TIMG.fio as a host sees them.
set -uo pipefail
dll="${1:?usage: pe_check.sh VX32TIMG.fio}"
dump="$(i686-w64-mingw32-objdump -p "$dll")" || { echo "pe_check: cannot read $dll"; exit 1; }
passed=0
failed=0
check() { # description, condition result
  if [ "$2" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}
has() { grep -Eq -- "$1" <<<"$dump"; echo $?; }

check "PE32 i386" "$(has 'file format pei-i386')"
check "module name VX32TIMG.fio" "$(has '^Name[[:space:]]+[0-9a-f]+ VX32TIMG\.fio$')"
check "ordinal base 2" "$(has '^Ordinal Base[[:space:]]+2$')"
check "21 address slots" "$(has 'Export Address Table[[:space:]]+00000015$')"
check "14 names" "$(has '\[Name Pointer/Ordinal\] Table[[:space:]]+0000000e$')"

# Names at their ordinals: the name table lists (ordinal - base).
declare -A ordinal=(
  [vxDLLGetFileFmtNum]=2 [DlgProcImgInfo]=3 [DlgProcFormatInfo]=5 [vxImgGetFormatInfo]=11
  [vxImgGetFileData]=12 [vxImgShowDlgFormatInfo]=13 [vxImgShowDlgFileData]=14 [vxImgFileRead]=16
  [vxImgFileWrite]=17 [vxImgShowDlgOpenOption]=18 [vxImgFileReadVector]=19
  [vxImgFileWriteVector]=20 [vxImgGetOffsetTable]=21 [vxImgGetPreviewImage]=22)
names="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")"
for name in "${!ordinal[@]}"; do
  index=$((ordinal[$name] - 2))
  grep -Eq "^[[:space:]]*\[ *$index\] $name$" <<<"$names"
  check "$name at ordinal ${ordinal[$name]}" $?
done
count="$(grep -Ec '^[[:space:]]*\[ *[0-9]+\] ' <<<"$names")"
[ "$count" = 14 ]; check "nothing else exported (found $count names)" $?
slots="$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump")"
for empty in 4 6 7 8 9 10 15; do
  ! grep -Eq "\+base\[ *$empty\] " <<<"$slots"
  check "ordinal $empty empty" $?
done
# Undecorated: no @ in any exported name.
! grep -Eq '^[[:space:]]*\[ *[0-9]+\] .*@' <<<"$names"; check "undecorated names" $?

# Imports: system DLLs and VX32MISC by ordinal only.
dlls="$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')"
for d in $dlls; do
  case "$d" in
    KERNEL32.DLL|USER32.DLL|GDI32.DLL|MSVCRT.DLL|VX32MISC.DLL) check "import $d allowed" 0 ;;
    *) check "import $d is not a system DLL or VX32MISC" 1 ;;
  esac
done
misc="$(sed -n '/DLL Name: VX32MISC.dll/,/^$/p' <<<"$dump" | tail -n +3)"
got="$(awk 'NF {print $2}' <<<"$misc" | sort -n | tr '\n' ' ')"
[ "$got" = "20 21 22 24 25 30 44 " ]; check "VX32MISC ordinals 20 21 22 24 25 30 44 (got: $got)" $?
awk 'NF && $3 != "<none>" {exit 1}' <<<"$misc"; check "VX32MISC imported by ordinal only" $?

echo "pe_check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
