"""The route of each compiler Bazel names (cc_toolchain.compiler), as carray-embed
--print-route gives it, which is where the rule is defined; a test keeps the two alike."""

COMPILER_ROUTES = {
    "gcc": "asm",
    "clang": "asm",
    "clang-cl": "asm",
    "msvc-cl": "coff",
}
