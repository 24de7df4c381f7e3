#!/usr/bin/env bash
# Makes the test certificates of the API double: a test CA, two server certificates for
# localhost signed by it ("pinned", whose SHA-256 the test build compiles in as its built-in pin,
# and "other", valid but not pinned) and a self-signed one ("self") for pin-set requests.
# Test material only: none of these keys is ever part of the program.
# After running it, put the new digest of pinned.crt into config/test/api_config.cpp:
#   openssl x509 -in pinned.crt -outform DER | sha256sum
set -euo pipefail
cd "$(dirname "$0")"
days=7300
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days "$days" \
  -subj "/CN=Norvale Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for name in pinned other; do
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
    -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$name.crt" \
    -days "$days" -extfile "$name.ext" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -days "$days" \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null
# The CA's key is not needed once the server certificates are signed.
rm -f ca.key ca.srl
openssl x509 -in ca.crt -outform DER -out ca.der
for name in pinned other self; do
  printf '%s  %s\n' "$(openssl x509 -in "$name.crt" -outform DER | sha256sum | cut -d' ' -f1)" "$name.crt"
done
