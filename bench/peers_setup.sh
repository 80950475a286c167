# Sourced by the *_peers.sh scripts: the build folder (their first argument, build/host by
# default) with kivx and kivpack in it, and the benchmark corpus with its mixed folder.
build=$(cd "${1:-build/host}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corpus=${KIV_CORPUS:-$here/corpus}
kivx="$build/tools/kivx"
kivpack="$build/tools/kivpack"
[ -x "$kivx" ] && [ -x "$kivpack" ] || { echo "no kivx/kivpack in $build"; exit 1; }
[ -d "$corpus/mixed" ] || { echo "no $corpus/mixed (bench/corpus.sh makes it)"; exit 1; }
