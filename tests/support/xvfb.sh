# Sourced by the window tests: start_xvfb WORKDIR starts an Xvfb of our own on a display
# number the server picks itself (so parallel tests never collide), exports DISPLAY and
# waits until the server answers. Sets xvfb_pid for the caller's clean-up; calls the
# caller's fail on any problem.
start_xvfb() {
  local work=$1
  local fifo="$work/xvfb.display"
  mkfifo "$fifo" || fail "cannot make $fifo"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local display=""
  read -r -t 10 display <"$fifo" || true
  [ -n "$display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$display"
  # The number is written before the server answers every client; wait for an answer.
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "Xvfb did not answer: $(cat "$work/xvfb.log")"
}
