#!/usr/bin/env bash
# Installs every Debian package Pollwick needs to build, test and benchmark.
# Run it as yourself: it asks sudo (and so for your password) only when it
# has something to install, and runs apt-get directly only as root. Safe to
# run again: with every package installed it changes nothing and needs no
# network (no apt-get update).
set -euo pipefail

packages=(
  # build tools (lld links the sanitizer builds' many binaries; procps'
  # pgrep lets the test script stop the build it runs beside its stages)
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-dev lld procps
  # libraries
  nlohmann-json3-dev libssl-dev libicu-dev libfmt-dev zlib1g-dev
  # USB access on Linux: libusb on the device nodes, libudev for sysfs and
  # device events
  libusb-1.0-0-dev libudev-dev
  # the Remote Lab's advertising on the local network (the Avahi client; no
  # test needs a running avahi-daemon)
  libavahi-client-dev
  # ZIP archives of exported research projects
  libarchive-dev
  # report charts drawn and written as PNG (cairo) with their text laid out
  # by pango; the chart tests pin their fonts to DejaVu
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # the application's widgets (Qt 6 Widgets with its offscreen and xcb
  # plugins, and SVG for our symbols; its tests and screenshots draw with
  # DejaVu, listed above), and a virtual X server for checking real windows
  # (xvfb only recommends xauth, which xvfb-run needs)
  qt6-base-dev qt6-svg-dev xvfb xauth
  # fontconfig, which the program starts on a thread of its own at once
  libfontconfig-dev
  # the report previews (QPdfView)
  qt6-pdf-dev
  # the program's test on a virtual display saves a screenshot with import
  # and presses the window's shortcuts with xdotool
  imagemagick xdotool
  # a small window manager for the program's keyboard walk of every pane at
  # 980x600, so the window is framed, sized and focused as on a desktop, and
  # xprop (x11-utils) to see that it has taken the screen
  openbox x11-utils
  # the file types the save panel offers by extension (Qt's type database)
  shared-mime-info
  # the Remote Lab pane's pairing QR code (libqrencode); its tests read the
  # code back with zbarimg, copy from the pane with xclip and bring up the
  # links of a private network namespace with ip
  libqrencode-dev zbar-tools xclip iproute2
  # the program test's check of a project exported as ZIP
  unzip
  # tests and benchmarks (the start-up benchmark's watcher of the X server
  # mapping each first window is an xcb client), and the program's check at
  # start that the X display named answers (xcb)
  libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev
  # an independent USB decoder used to cross-check descriptor decoding
  tshark
  # USB access tests run a program over recorded devices, and compare the
  # device list with lsusb's
  umockdev usbutils
  # small test helpers (documents are read back with Python and jq), and a
  # decimal-comma locale for formatter tests
  python3 jq locales
  # report outputs checked by independent readers: SVG with xmllint, the HTML
  # page with a strict HTML5 parser, PNG with pngcheck, Markdown with cmark-gfm
  libxml2-utils python3-html5lib pngcheck cmark-gfm
  # the timeline's SVG export rendered by an SVG renderer
  librsvg2-bin
  # the PDF report checked by independent readers: pdfinfo and pdftotext
  # (poppler-utils) for page size, metadata and page text, qpdf --check for structure
  poppler-utils qpdf
  # generated device samples are built against hidapi's headers, and the
  # Python ones checked by pyflakes and imported with pyusb and hidapi
  libhidapi-dev python3-usb python3-hid python3-pyflakes
  # generated Rust samples are parsed by rustfmt and type-checked by cargo
  # against stub crates of the rusb and hidapi calls they use
  rustc cargo rustfmt
  # extension package tests sign and verify with the openssl command
  openssl
  # the LZFSE decoder's benchmark prints zstd's and lz4's decode speeds beside
  # its own (their built-in benchmark modes)
  zstd lz4
)

# The packages not installed yet (dpkg lists only those it knows of).
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "installed" {print $1}' || true)
missing=()
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
locale_missing=0
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || locale_missing=1
# "1 Debian package" or "<n> Debian packages".
counted_packages="${#missing[@]} Debian packages"
[ ${#missing[@]} -ne 1 ] || counted_packages="1 Debian package"

# apt-get and localedef as root: directly when this is root, else through
# sudo, which asks for the password.
sudo=()
if [ "$(id -u)" -ne 0 ] && { [ ${#missing[@]} -gt 0 ] || [ "$locale_missing" -eq 1 ]; }; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: $counted_packages (${missing[*]}) or the de_DE.UTF-8 locale are missing," \
      "and sudo is not installed: run this script as root." >&2
    exit 1
  fi
  sudo=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing $counted_packages: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "All packages are installed."
fi

# Tests show that numbers never follow the locale by running under one that
# writes decimal commas.
if [ "$locale_missing" -eq 1 ]; then
  echo "Installing the de_DE.UTF-8 locale"
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
