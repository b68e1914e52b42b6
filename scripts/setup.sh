#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then the npm packages and the page's
# generated assets. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev
  libbrotli-dev libssl-dev libxtst-dev libsecret-1-dev libgtest-dev libgmock-dev
  ffmpeg woff2 librsvg2-bin desktop-file-utils
  xvfb xauth dbus dbus-x11 webkit2gtk-driver gnome-keyring libsecret-tools libnotify-bin xdg-utils
  xdotool libglib2.0-bin procps curl
)
# The tests need Node 20 or later. Debian 12 ships 18: its node and npm only bootstrap the
# project's own Node 20, taken from the npm registry into .tools/node (git-ignored).
NODE_VERSION=20.20.2
source scripts/env.sh
node_major() { node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if (($(node_major) < 20)); then
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Root is needed only here, and only when something is missing.
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: missing Debian packages: ${missing[*]}" >&2
      echo "setup: install them as root (apt-get install ${missing[*]}) or install sudo, then run this again" >&2
      exit 1
    fi
    echo "setup: ${#missing[@]} Debian packages are missing: installing them with sudo"
    sudo_cmd=(sudo)
  fi
  echo "setup: apt-get update"
  "${sudo_cmd[@]}" apt-get update -qq
  echo "setup: installing ${missing[*]} (a few minutes the first time)"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if (($(node_major) < 20)); then
  echo "setup: installing Node $NODE_VERSION into .tools/node"
  rm -rf .tools/node
  mkdir -p .tools/node
  # Its own package root, so that npm does not climb to the project's package.json.
  echo '{ "name": "mirelo-tools", "private": true }' >.tools/node/package.json
  # The "node" package's install step fetches the binary package for this machine from the
  # same registry.
  npm install --prefix .tools/node --no-audit --no-fund --no-package-lock --loglevel=error "node@$NODE_VERSION"
  source scripts/env.sh
  if (($(node_major) < 20)); then
    echo "setup: Node $NODE_VERSION did not install into .tools/node" >&2
    exit 1
  fi
fi

# npm packages, reinstalled only when the lock file changed.
stamp=node_modules/.mirelo-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm packages (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

if [ -x scripts/page-assets.sh ]; then scripts/page-assets.sh; fi
