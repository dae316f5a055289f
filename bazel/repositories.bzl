"""The libraries carray-embed links, for a WORKSPACE: carray_dependencies()."""

# Each is the system's where the workspace defines none of that name before the call: xxhash's
# header always, brotli's and libdeflate's libraries where the codings' settings ask for them.
# A workspace that builds them itself (the Bazel Central Registry has all three) defines
# carray_xxhash (:xxhash), carray_brotli (:brotlienc, :brotlidec) and carray_libdeflate
# (:libdeflate) first.
_XXHASH = """
cc_library(
    name = "xxhash",
    hdrs = ["xxhash.h"],
    includes = ["."],
    visibility = ["//visibility:public"],
)
"""

_BROTLI = """
cc_library(
    name = "brotlienc",
    hdrs = glob(["brotli/*.h"]),
    includes = ["."],
    linkopts = ["-lbrotlienc"],
    visibility = ["//visibility:public"],
)

cc_library(
    name = "brotlidec",
    hdrs = glob(["brotli/*.h"]),
    includes = ["."],
    linkopts = ["-lbrotlidec"],
    visibility = ["//visibility:public"],
)
"""

_LIBDEFLATE = """
cc_library(
    name = "libdeflate",
    hdrs = ["libdeflate.h"],
    includes = ["."],
    linkopts = ["-ldeflate"],
    visibility = ["//visibility:public"],
)
"""

def carray_dependencies(system_include_dir = "/usr/include"):
    """Defines the repositories of carray-embed's libraries that the workspace doesn't.

    Args:
      system_include_dir: where the system's headers of xxhash, brotli and libdeflate are.
    """
    for name, build_file_content in [
        ("carray_xxhash", _XXHASH),
        ("carray_brotli", _BROTLI),
        ("carray_libdeflate", _LIBDEFLATE),
    ]:
        if name not in native.existing_rules():
            native.new_local_repository(
                name = name,
                path = system_include_dir,
                build_file_content = build_file_content,
            )
