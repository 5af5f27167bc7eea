# sdl-implementations.sh: sourced by the scripts that run the program on both SDL 1.2s.
# find_sdl_implementations PROBE [DIR...] asks the SDL 1.2 that the dynamic loader finds, first
# without LD_LIBRARY_PATH and then through each DIR, which version it is (PROBE prints
# SDL_Linked_Version; the classic library ends at 1.2.15, the SDL2-based one numbers itself from
# 1.2.50 on) and sets classic_sdl_libs and sdl2_based_libs to the LD_LIBRARY_PATH that gives
# each. It fails, saying what it found, unless both are there.
find_sdl_implementations() {
  local probe=$1 libs patch found_classic=no found_sdl2_based=no
  shift
  classic_sdl_libs="" sdl2_based_libs=""
  for libs in "" "$@"; do
    patch=$(LD_LIBRARY_PATH=$libs "$probe" | cut -d. -f3)
    if [ "$patch" -lt 50 ] && [ $found_classic = no ]; then
      found_classic=yes classic_sdl_libs=$libs
    elif [ "$patch" -ge 50 ] && [ $found_sdl2_based = no ]; then
      found_sdl2_based=yes sdl2_based_libs=$libs
    fi
  done
  [ $found_classic = yes ] && [ $found_sdl2_based = yes ] && return 0
  echo "both SDL 1.2 implementations are needed; classic found: $found_classic," \
    "SDL2-based found: $found_sdl2_based (looked in the default path and: $*)" >&2
  return 1
}
