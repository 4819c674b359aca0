# Sourced by the scripts that run Windows programs: a throwaway Wine prefix with one wineserver kept alive,
# and an Xvfb display. Xvfb is stopped by PID in winenv_stop, the wineserver and everything under it by
# "wineserver -k", which returns once that server is gone.
WINENV_PIDS=()
# Debian's wine64 has no preloader: it is a program at the fixed address 0x7d000000, and the kernel starts
# its heap at a random place up to 1 GB above it. Now and then that heap lies where Windows keeps the shared
# user data (0x7ffe0000), and the new Wine process dies before its first line ("failed to map the shared
# user data: c0000018"): for a test, a program that ended at once and printed nothing. So the scripts run
# every Wine process without address-space randomisation, where the heap always starts right after the
# loader. Called first thing as `winenv_without_aslr "$0" "$@"`, it starts the script again under setarch
# (personality flag ADDR_NO_RANDOMIZE, which every child inherits); where setarch is missing or refused,
# the script goes on as it is.
winenv_without_aslr() {
  local flags
  flags=$(cat /proc/self/personality 2>/dev/null || echo 0)
  if (((16#$flags & 0x0040000) == 0)) && command -v setarch >/dev/null 2>&1 &&
    setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R bash "$@"
  fi
}
WINENV_XVFB_START_S=30  # Xvfb is ready within a second; a loaded machine may take longer
winenv_start() {
  WINENV_DIR=$(mktemp -d /tmp/smswine.XXXXXX)
  export WINEPREFIX="$WINENV_DIR/pfx" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -z "${WINENV_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself and writes it once it accepts clients. Choosing a number
    # here instead could pick the same one as a test run starting beside us: our Xvfb would then fail,
    # and both runs would share one display, where one run's windows take the other's keyboard focus.
    local fifo="$WINENV_DIR/display" n=""
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    WINENV_PIDS+=($!)
    read -r -t "$WINENV_XVFB_START_S" n <"$fifo" || true
    if [ -z "$n" ]; then
      echo "winenv: Xvfb did not start within $WINENV_XVFB_START_S s" >&2
      return 1
    fi
    export DISPLAY=":$n"
  fi
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true  # the boot's own server ends; then one persistent server for the run
  # Started as a daemon, wineserver returns only once it holds the prefix's lock and listens. Started in
  # the background instead, it could lose that race to the first wine process below, which then starts a
  # server of its own with Debian's persistence of 0: that one shuts down (and takes down a process that
  # is just starting) whenever no program happens to run, as between two tests.
  if ! wineserver -p >/dev/null 2>&1; then
    echo "winenv: could not start a persistent wineserver for $WINEPREFIX" >&2
    return 1
  fi
  # Bring Wine's background services up now, with no terminal or pipe attached: started later by a test,
  # they would inherit its output pipe and keep ctest waiting for an end of file that never comes.
  # The same first process turns off winedbg's crash dialog: a program that crashes then prints its
  # backtrace and ends, instead of waiting for a click on a display nobody looks at until ctest's timeout.
  wine reg.exe add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1 || true
}
winenv_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  for pid in "${WINENV_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${WINENV_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  WINENV_PIDS=()
  [ -n "${WINENV_DIR:-}" ] && rm -rf "$WINENV_DIR"
}
