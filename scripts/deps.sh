#!/bin/sh
# Makes sure the Debian packages that a make target needs are installed:
# as root it installs what is missing, otherwise it names the exact
# apt-get line and fails.
#   scripts/deps.sh [build|fuzz|package|check|extra]...
set -eu

pkgs="cmake g++ ninja-build pkg-config flex libmnl-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev iproute2 python3"
for want in "$@"; do
  case "$want" in
    build) ;;
    fuzz) pkgs="$pkgs clang libclang-rt-14-dev" ;;
    # cpack's Debian generator finds the libraries with dpkg-shlibdeps and file.
    package) pkgs="$pkgs dpkg-dev file" ;;
    # make check's set: the package test renders the manual pages, the
    # monitor's test times its runs with /usr/bin/time.
    check) pkgs="$pkgs dpkg-dev file man-db groff-base time" ;;
    # What a few tests check the project against and a router has no use
    # for (a time-series database among them): without them those tests are
    # skipped, each naming the apt-get line that enables it. .ci/run asks
    # for them. The web view's test drives a real browser.
    extra) pkgs="$pkgs lintian systemd bash-completion prometheus prometheus-node-exporter chromium chromium-driver python3-selenium" ;;
    *) echo "deps.sh: unknown set '$want'" >&2; exit 2 ;;
  esac
done

missing=""
for p in $pkgs; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
