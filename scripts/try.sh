#!/usr/bin/env bash
# Walk the whole road by hand on this machine, without the real service: starts the service
# double over loopback HTTPS (tests/double/serve.js, with the designed speech model) holding a
# seeded account and an app with encryption, backups, subtitles and a wallet with packs, and
# opens the test build pointed at it, in a throw-away home (its own keychain when the desktop has
# none). Everything ends when the window closes. MIRELO_APP runs another test build; MIRELO_TRY_HOME keeps the
# app's files in that folder between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No hay pantalla (DISPLAY o WAYLAND_DISPLAY): abre una sesión gráfica primero." >&2
  exit 1
fi
# A private session bus when there is none, so the keychain below has somewhere to live.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${MIRELO_TRY_BUS:-}" ]; then
  MIRELO_TRY_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

app=${MIRELO_APP:-build/test/mirelo-studio}
if [ -z "${MIRELO_APP:-}" ]; then
  scripts/build.sh test
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-try-XXXXXX")
home=${MIRELO_TRY_HOME:-$scratch/home}
mkdir -p "$home"
keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The double: its stdin is this script's pipe, so it stops when the script ends.
coproc DOUBLE { exec node tests/double/serve.js --speech-model --part-size $((1024 * 1024)) --media-host 127.0.0.1; }
read -r info <&"${DOUBLE[0]}"
field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$info" "$1"; }
port=$(field port)
origin=$(field origin)
ca=$(field caFile)
control=$(field controlBase)
resolve="mirelo.test:$port:127.0.0.1,storage.test:$port:127.0.0.1,mirelo-originals.storage.test:$port:127.0.0.1"

curl -fsS --cacert "$ca" --resolve "mirelo.test:$port:127.0.0.1" -H 'content-type: application/json' \
  -d '{"slug":"canal-prueba","name":"Canal de prueba","role":"owner","encryptionEnabled":true,"originalsEnabled":true,"subtitlesEnabled":true}' \
  "$control/apps" >/dev/null
# The owner's wallet, so that the balance, the packs (one of them active) and the top-ups show.
curl -fsS --cacert "$ca" --resolve "mirelo.test:$port:127.0.0.1" -H 'content-type: application/json' \
  -d '{"slug":"canal-prueba","usage":{
    "bandwidthMonth":{"gb":12.4,"includedGb":50},
    "subscription":{"label":"Plan Creador","status":"ok"},
    "wallet":{"balanceClp":18500,"packsEnabled":true,
      "topups":[{"key":"t10","amountClp":10000,"bonusPct":0},{"key":"t25","amountClp":25000,"bonusPct":10},
                {"key":"t50","amountClp":50000,"bonusPct":20}],
      "packs":[
        {"key":"chico","label":"Pack Chico","priceClp":9900,
         "allowance":[{"label":"Ancho de banda","metric":"gb","included":50,"unit":"GB"}]},
        {"key":"mediano","label":"Pack Mediano","priceClp":24900,"popular":true,
         "allowance":[{"label":"Ancho de banda","metric":"gb","included":200,"unit":"GB"},
                      {"label":"Minutos en vivo","metric":"live_minutes","included":600,"unit":"min"}]}],
      "activePack":{"label":"Pack Chico","endsOn":"2099-12-31","autoRenew":true,
        "allowance":[{"label":"Ancho de banda","metric":"gb","used":12.4,"included":50,"unit":"GB"}]}}}}' \
  "$control/usage" >/dev/null

# A keychain of its own (an unlocked gnome-keyring in the scratch folder) unless the session
# already has a Secret Service; the person's own keyring is never touched.
owned=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)
if [ -n "${MIRELO_TRY_BUS:-}" ] || ! grep -q 'boolean true' <<<"$owned"; then
  mkdir -p "$scratch/keyring/home" "$scratch/keyring/data" "$scratch/keyring/run"
  chmod 700 "$scratch/keyring/run"
  HOME=$scratch/keyring/home XDG_DATA_HOME=$scratch/keyring/data XDG_RUNTIME_DIR=$scratch/keyring/run \
    gnome-keyring-daemon --foreground --unlock --components=secrets <<<'prueba' >/dev/null 2>&1 &
  keyring_pid=$!
  sleep 1
fi

cat <<EOF

Mirelo Studio contra el servicio de prueba en $origin (solo este equipo).
  Inicia sesión con ana@mirelo.test; el código del correo es 123456.
  O elige otro método: el panel que aprueba el código del dispositivo está en
    https://127.0.0.1:$port/panel/device?code=<código>
  (el navegador avisa del certificado de prueba: acéptalo para esta dirección).
  La app «Canal de prueba» tiene cifrado, respaldo del original y subtítulos, y su dueña tiene
  saldo ($18.500), packs (uno activo) y recargas para ver en «Uso y saldo» y «Créditos y plan».
  Estado del servicio: curl --cacert $ca --resolve mirelo.test:$port:127.0.0.1 $control/requests
Al cerrar la ventana se apaga todo.

EOF

HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  MIRELO_TEST_NON_UNIQUE=1 \
  MIRELO_TEST_API_BASE=$(field apiBase) \
  MIRELO_TEST_WEB_DOMAIN=mirelo.test \
  MIRELO_TEST_STORAGE_DOMAIN=$(field storageDomain) \
  MIRELO_TEST_CA_FILE=$ca \
  MIRELO_TEST_MEDIA_ORIGIN=$(field mediaOrigin) \
  MIRELO_TEST_MEDIA_CERT_FILE=$(field certFile) \
  MIRELO_TEST_RESOLVE=$resolve \
  MIRELO_TEST_MODEL_URL=$origin$(field modelPath) \
  MIRELO_TEST_MODEL_SHA1=$(field modelSha1) \
  OMP_WAIT_POLICY=passive GGML_NO_BACKTRACE=1 \
  "$app" "$@" || true
