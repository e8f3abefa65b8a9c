# Precompiled headers. Two headers, each built once and reused by many
# targets: one for the libraries of the application (foundation, platform,
# app, host, bench) and one for the test programs. GCC takes a precompiled
# header only when the macros it reads are defined the same way and the code
# generation options match, so the targets that build them define no more
# than any of their users and are compiled with the same flags; the headers
# hold only third-party headers, whose macros do not change between targets.
# CMake compiles their users with -Winvalid-pch, an error with
# NP_WARNINGS_AS_ERRORS: a header GCC turns down fails the build instead of
# silently compiling every source without it.
#
# ccache caches these compiles only with CCACHE_SLOPPINESS=pch_defines,time_macros
# (scripts/env.sh).
option(NP_PRECOMPILED_HEADERS "compile with the shared precompiled headers" ON)

# Creates target `name`, whose precompiled header is `header`, compiled with
# the usage requirements of `LIBS` and only the include folders of
# `HEADERS_OF`. GCC turns a header down in a compile that lacks a macro
# defined when it was built, and every Qt module defines its QT_<MODULE>_LIB:
# LIBS are those every user links, HEADERS_OF the rest of what it includes.
function(np_precompiled_header name header)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS_OF" ${ARGN})
  if(NOT NP_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/precompiled/anchor.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(lib IN LISTS ARG_HEADERS_OF)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(${name} PRIVATE ${header})
endfunction()

# Makes `targets` reuse the precompiled header of `pch`.
function(np_reuse_precompiled_header pch)
  if(NOT NP_PRECOMPILED_HEADERS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endforeach()
endfunction()

# The C++ targets declared in `folder` and the folders below it, less those
# Qt's QML module functions add (plugins, their initialisers, resources and
# the QML cache), which are compiled with their own definitions.
function(np_cxx_targets_below folder out)
  set(found "")
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(target MATCHES "(plugin|plugin_init|_qmlcache|_resources_[0-9]+)$")
      continue()
    endif()
    list(APPEND found ${target})
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    np_cxx_targets_below(${sub} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
