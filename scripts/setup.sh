#!/usr/bin/env bash
# Installs everything the build, the tests and the programs need, from Debian packages.
# Idempotent and non-interactive: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-charts-dev qt6-svg-dev
  libsqlite3-dev libzip-dev libarchive-dev nettle-dev libshp-dev libxlsxwriter-dev libfreexl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3-xlwt  # writes the .xls fixtures of the import tests (tests/common/fixtures)
  fonts-noto-cjk xdg-utils openssl
  qt6-translations-l10n  # Qt's own Chinese texts: standard buttons read 确定/取消/是/否
  poppler-utils  # pdftotext: the report tests read the printed PDFs back
  python3-dbfread python3-openpyxl  # the export tests open the written files in their readers
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all build packages present"
