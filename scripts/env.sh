# Sourced by every script that runs node, npm or a test that starts node: when setup had to
# bring the project's own Node (the machine's was missing or older than 20), it comes first on
# PATH. Sourcing it twice changes nothing.
mirelo_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$mirelo_node_bin/node" ]; then
  case ":$PATH:" in
    *":$mirelo_node_bin:"*) ;;
    *) PATH="$mirelo_node_bin:$PATH"; export PATH ;;
  esac
fi
unset mirelo_node_bin
