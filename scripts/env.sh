# Sourced by the scripts: shared build settings.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"     # paths inside the tree hash the same from any clone
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Sources are compiled with a shared precompiled header (force-included by
# CMake); ccache caches such compiles only when told to trust it.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
jobs=$(nproc)
# End-to-end walks at once, each a whole GL application beside its own X
# server and backend: about one per two cores, leaving one for the rest.
export NP_WINDOWS_AT_ONCE=${NP_WINDOWS_AT_ONCE:-$(( jobs > 2 ? (jobs - 1) / 2 : 1 ))}
