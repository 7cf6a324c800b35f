# Sourced by the benchmarks: installs what they need and builds the command line as users
# get it (optimised, without the window) in $BUILD, leaving its path in CLI.
KLINGMARK_DEPS=bench scripts/install-deps

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLINGMARK_BUILD_APP=OFF \
    -DKLINGMARK_BUILD_TESTS=OFF >/dev/null
fi
nice cmake --build "$BUILD" -j2 --target klingmark-cli
CLI=$BUILD/cli/klingmark-cli
