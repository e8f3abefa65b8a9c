// The one source of a precompiled header's own target: CMake builds the
// header beside it, and the targets that reuse it take it from there.
