#!/usr/bin/env bash
# Writes the seed corpus of the card answer fuzz target: for each read path, the answers the
# simulated default card gives (from the committed fixtures), and a few refusals. Run once; the
# outputs are committed. Layout: path octet, argument octet, then the answers (CardAnswers.h).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../fixtures"
out="$here/seeds"
mkdir -p "$out"

ok='\x90\x00'
# One answer: its length octet(s), then the bytes (printf escapes).
answer() {
  local bytes
  bytes=$(printf "$1" | wc -c)
  if [ "$bytes" -lt 254 ]; then
    printf "\\x$(printf %02x "$bytes")"
  else
    printf '\xfe'
    printf "\\x$(printf %02x $((bytes >> 8)))\\x$(printf %02x $((bytes & 255)))"
  fi
  printf "$1"
}
# A READ BINARY answer: count bytes of a file from an offset, then 90 00.
file_answer() {
  local file=$1 offset=$2 count=$3 body
  body=$(dd if="$file" bs=1 skip="$offset" count="$count" status=none | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
  answer "$body$ok"
}
# Every chunk of a certificate file as the certificate read asks for it (255 bytes a read).
cert_answers() {
  local file=$1 size offset
  size=$(stat -c %s "$file")
  for ((offset = 0; offset < size; offset += 255)); do
    file_answer "$file" "$offset" 255
  done
}
signature() {
  answer "$(head -c 256 /dev/zero | tr '\0' '\125' | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')$ok"
}

{ printf '\x00\x00'; answer "$ok"; file_answer "$fixtures/tokeninfo.bin" 0 160; } > "$out/token-info"
{ printf '\x00\x00'; answer "$ok"; answer '\x6b\x00'; } > "$out/token-info-past-end"
{ printf '\x01\x00'; answer '\x6a\x82'; answer "$ok"; answer "$ok"; file_answer "$fixtures/tokeninfo.bin" 0 32
  answer "$ok"; answer "$ok"; file_answer "$fixtures/tokeninfo.bin" 0 32; } > "$out/activation"
{ printf '\x01\x00'; answer "$ok"; file_answer "$fixtures/tokeninfo.bin" 0 32
  answer "$ok"; answer "$ok"; file_answer "$fixtures/tokeninfo.bin" 0 32; } > "$out/activation-already-done"
{ printf '\x02\x00'; answer "$ok"; answer "\\x30$ok"; } > "$out/login-probe"
{ printf '\x02\x01'; answer "$ok"; answer '\x69\x82'; } > "$out/login-probe-not-verified"
{ printf '\x03\x00'; answer "$ok"; answer "$ok"; } > "$out/login"
{ printf '\x03\x01'; answer "$ok"; answer '\x63\xc2'; } > "$out/login-wrong-pin"
{ printf '\x04\x00'; answer "$ok"; cert_answers "$fixtures/sig-user.der"; } > "$out/load-user-cert"
{ printf '\x04\x02'; answer "$ok"; cert_answers "$fixtures/ca.der"; } > "$out/load-ca-cert"
{ printf '\x05\x00'; answer "$ok"; answer "\\x30$ok"; answer "$ok"; cert_answers "$fixtures/sig-user.der"; } \
  > "$out/certificate-properties"
{ printf '\x06\x02'; answer "$ok"; answer "\\x30$ok"; answer "$ok"; cert_answers "$fixtures/ca.der"; } > "$out/public-key"
{ printf '\x07\x00'; answer "$ok"; answer "\\x30$ok"; answer "$ok"; signature; } > "$out/signature"
{ printf '\x07\x00'; answer "$ok"; answer "\\x30$ok"; answer "$ok"; answer '\xff'; } > "$out/signature-transmit-fails"
