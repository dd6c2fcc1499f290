#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need, and the
# page client library's build tools from the npm registry (pinned by clients/js/package-lock.json).
# Idempotent: packages already present are skipped, and `apt-get update` runs at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  clang-tidy-14 clang-format-14  # scripts/check-tidy.sh, scripts/check-format.sh
  libgtk-3-dev libwebkit2gtk-4.1-dev
  bubblewrap xdg-dbus-proxy  # the web engine's sandbox (the engine depends on them too)
  libenchant-2-2 hunspell-en-us  # spell checking: the engine's Enchant with its hunspell provider,
                                 # and the American English dictionary the shell falls back to
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libbrotli-dev libpcre2-dev libicu-dev
  nlohmann-json3-dev rapidjson-dev libfmt-dev libasio-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libx11-dev   # the GTK backend reads positions from the X server at scale factors above 1
  xvfb xauth xdotool x11-utils imagemagick openbox wmctrl
  weston       # a Wayland desktop for the e2e tests: nested in Xvfb (its x11 backend)
  minisign openssl tar gzip python3 hyperfine xdg-utils
  iproute2 util-linux  # private loopback networks for e2e tests (ip, unshare)
  dbus-x11 at-spi2-core
  dbus-daemon python3-gi  # a private session bus with a notification server and the settings portal
  desktop-file-utils appstream libgtk-3-bin  # checking and launching what --install writes
  fonts-nanum  # Korean glyphs: the placeholder page in screenshots
  nodejs       # the page client library: TypeScript compiler and its unit tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""
install() {
  [ -n "$updated" ] || $sudo apt-get update -q
  updated=1
  $sudo apt-get install -y -q --no-install-recommends "$@"
}

if ((${#missing[@]})); then
  install "${missing[@]}"
fi
# The unprivileged user that the privileged-update e2e test runs the application as (CI runs as
# root, and only root can switch to it).
if [ "$(id -u)" -eq 0 ] && ! getent passwd halverd-test >/dev/null; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin halverd-test
fi
# Some builds of nodejs bring npm with them; Debian's does not.
command -v npm >/dev/null || install npm

# The client library's tools, exactly as locked; again only when the lock file changed.
client="$(dirname "$0")/../clients/js"
if ! cmp -s "$client/package-lock.json" "$client/node_modules/.halverd-installed-lock"; then
  (cd "$client" && npm ci --no-audit --no-fund --ignore-scripts)
  cp "$client/package-lock.json" "$client/node_modules/.halverd-installed-lock"
fi
