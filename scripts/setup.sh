#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vantrope needs.
# Idempotent: packages already present are left alone. Must run as root (apt-get).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-14 libclang-rt-14-dev lld-14
  # JUCE 7.0.5 and the system libraries it builds against
  juce-modules-source libflac-dev libvorbis-dev libogg-dev libcurl4-openssl-dev libpng-dev
  libjpeg-dev zlib1g-dev libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxext-dev libfreetype-dev libfontconfig1-dev libgl-dev
  # audio codec, crypto and the WebRTC transport stack
  libopus-dev libssl-dev libnice-dev libusrsctp-dev
  # tests and benchmarks; a virtual X server for the editor tests and the standalone program's
  # test, which also runs a JACK dummy server; coturn and iproute2 for the relay and lossy-link
  # tests of the rtc layer
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth jackd2 coturn iproute2
  # an independent WebRTC implementation that the rtc interoperability tests run as the remote peer
  python3-aiortc
  # the local stand-ins for the web services, and the CA their HTTPS tests make
  python3 openssl
  # outside readers that check exported WAV, FLAC and AIFF files
  sox flac
  # fonts embedded at build time
  fonts-inter fonts-dejavu-core woff2
  # rsvg-convert: the second SVG renderer the icon tests compare with
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# npm fetches DM Mono (@fontsource/dm-mono) into a cache outside the tree at configure time. Any
# npm will do (a Node.js package may already bring one); Debian's is installed only when none is there.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to raise the realtime limits; leave them as they are.
echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
