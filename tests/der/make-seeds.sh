#!/usr/bin/env bash
# Writes the seed corpus of the DER fuzz target: a CA and a user certificate (RSA-2048, exponent
# 65537, Name C, O, OU, OU with a non-ASCII unit), the user's Name and public key alone, and a SHA-1
# DigestInfo. Run once; the outputs are committed and the keys thrown away.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

cat > req.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
prompt = no
[dn]
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[user]
basicConstraints = critical, CA:false
keyUsage = critical, nonRepudiation
CNF

openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -sha256 -days 3650 -config req.cnf \
  -extensions ca -subj "/C=EE/O=Test Certification Centre/OU=Test CA/OU=Juurteenus" \
  -set_serial 4097 -outform DER -out "$out/ca.der"
openssl req -new -newkey rsa:2048 -nodes -keyout user.key -config req.cnf \
  -subj "/C=EE/O=Test Certification Centre/OU=Allkirjastamine/OU=Õunapuu Jüri" -out user.csr
openssl x509 -req -in user.csr -CA "$out/ca.der" -CAform DER -CAkey ca.key -sha256 -days 1825 \
  -extfile req.cnf -extensions user -set_serial 0x5A17C0DE -outform DER -out "$out/user.der"
openssl rsa -in user.key -RSAPublicKey_out -outform DER -out "$out/rsa-public-key.der" 2>/dev/null

# The subject Name alone: the sixth element of the TBSCertificate.
read -r offset header length < <(openssl asn1parse -inform DER -in "$out/user.der" \
  | sed -n 's/^ *\([0-9]*\):d=2 *hl= *\([0-9]*\) *l= *\([0-9]*\).*/\1 \2 \3/p' | sed -n 6p)
dd if="$out/user.der" of="$out/user-subject.der" bs=1 skip="$offset" count=$((header + length)) status=none

# SEQUENCE { SEQUENCE { sha1, NULL }, OCTET STRING (20) }
{ printf '\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14'; printf 'abc' | openssl dgst -sha1 -binary; } \
  > "$out/digest-info-sha1.der"
