# Sourced by scripts/run and scripts/screenshots: the demo installation and its simulated terminals.
#   demo_prepare DIR          copies data/demo into DIR unless it already holds an installation (varnel
#                             builds BD/varnel.db from BD/varnel.sql itself on its first start)
#   demo_barcodes DIR         prints the barcodes file the terminals scan (made in DIR when the demo has none)
#   demo_start_terminals KVSIM KS740_PORT KS710MGR_PORT RATE SECONDS BARCODES
#                             two KV740 and two KV760-M terminals on the KS740 port and a KV750 on the
#                             ks710mgr port, scanning RATE times a second; their pids go to demo_pids
demo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo_pids=()

demo_prepare() {
  local dir=$1
  if [ ! -e "$dir/BD.ini" ] && [ ! -e "$dir/lg_eng.ini" ]; then
    mkdir -p "$dir"
    cp -r "$demo_root/data/demo/." "$dir/"
  fi
}

demo_barcodes() {
  local dir=$1 barcodes="$1/barcodes.txt"
  [ -s "$barcodes" ] || printf '7891000100103\n7891000053508\n0000000000000\n' > "$barcodes"
  echo "$barcodes"
}

demo_start_terminals() {
  local kvsim=$1 ks740_port=$2 ks710_port=$3 rate=$4 seconds=$5 barcodes=$6 model
  # Terminals connect as soon as Varnel listens (kvsim retries every second).
  for model in 740 760; do
    "$kvsim" --load --port "$ks740_port" --model "$model" --terminals 2 --rate "$rate" \
      --duration "$seconds" --barcodes "$barcodes" > /dev/null 2>&1 &
    demo_pids+=($!)
  done
  "$kvsim" --load --port "$ks710_port" --model 750 --terminals 1 --rate "$rate" \
    --duration "$seconds" --barcodes "$barcodes" > /dev/null 2>&1 &
  demo_pids+=($!)
}
