"""carray's version, as CMakeLists.txt's project() and MODULE.bazel give it."""

CARRAY_VERSION = "1.0.0"
