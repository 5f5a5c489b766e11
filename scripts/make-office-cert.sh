#!/bin/sh
# make-office-cert.sh DIR: the stand-in office's TLS files in DIR.
#
#   office-ca.pem       CA certificate: give it to the workstations (beside the program)
#   office-ca-key.pem   CA private key: stays with whoever runs the office
#   office-cert.pem     server certificate for 127.0.0.1 and localhost, signed by the CA
#   office-key.pem      server private key
#
# Files that exist are kept, so running it again changes nothing; delete them to start over.
# Extra host names or addresses for the server certificate: OFFICE_SAN="DNS:office.lan,IP:10.0.0.5".
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
command -v openssl >/dev/null 2>&1 || { echo "$0: openssl is not installed" >&2; exit 2; }
mkdir -p "$dir"
cd "$dir"
umask 077

if [ ! -f office-ca.pem ] || [ ! -f office-ca-key.pem ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
        -keyout office-ca-key.pem -out office-ca.pem \
        -subj "/CN=Zelmar stand-in office CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    rm -f office-cert.pem
fi

if [ ! -f office-cert.pem ] || [ ! -f office-key.pem ]; then
    san="IP:127.0.0.1,DNS:localhost"
    if [ -n "${OFFICE_SAN:-}" ]; then
        san="$san,$OFFICE_SAN"
    fi
    ext=$(mktemp)
    csr=$(mktemp)
    trap 'rm -f "$ext" "$csr"' EXIT
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$san" >"$ext"
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout office-key.pem -out "$csr" \
        -subj "/CN=localhost" 2>/dev/null
    openssl x509 -req -in "$csr" -CA office-ca.pem -CAkey office-ca-key.pem -CAcreateserial \
        -CAserial office-ca.srl -days 825 -sha256 -extfile "$ext" -out office-cert.pem 2>/dev/null
fi
chmod 644 office-ca.pem office-cert.pem
echo "$dir: office-ca.pem office-cert.pem office-key.pem"
