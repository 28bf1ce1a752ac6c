#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: prints nothing and changes nothing when all of them are present.
set -euo pipefail

packages=(
  # build tools
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  # the second compiler, which also builds the fuzz targets with libFuzzer
  clang-19 libclang-rt-19-dev llvm-19
  # libraries
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev
  zlib1g-dev libbz2-dev libzstd-dev libicu-dev libbrotli-dev brotli libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libegl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  b3sum coreutils openssl xvfb xauth xdg-utils chromium libarchive-tools nginx-light
  x11-utils libx11-dev libxtst-dev xclip imagemagick procps
  # the tray and window tests: a private session bus and a window manager on the virtual display
  dbus-daemon openbox
  # the bundle icons: .ico by ImageMagick, .icns by png2icns
  icnsutils
  # the page's tool chain and the lock mod's compiler
  nodejs default-jdk-headless
  # the page's typeface and the emoji font of the browser tests
  fonts-manrope fonts-noto-color-emoji
  # the browser tests trust the test CA through an NSS store made with certutil
  libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# nodejs from Debian or another packager; npm comes with it or as its own package
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
