# The Debian packages the suite needs to build, test and run; sourced by test.sh and run.sh.
solvane_packages=(cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev zlib1g-dev bison flex
                  libmodbus-dev libxml2-dev libxml2-utils clang clang-format libclang-rt-14-dev
                  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqscintilla2-qt6-dev xvfb xauth fonts-liberation socat python3 python3-numpy
                  python3-pymodbus python3-serial-asyncio python3-scipy
                  desktop-file-utils)

# Installs whatever is missing (checked with dpkg -s first, so a complete machine installs nothing).
install_missing_packages() {
  local missing=() p
  for p in "${solvane_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
