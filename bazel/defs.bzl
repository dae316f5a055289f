"""Rules that embed files in C and C++ programs: carray_embed and carray_embed_files.

    load("@carray//bazel:defs.bzl", "carray_embed", "carray_embed_files")

Each gives a C/C++ dependency (CcInfo) with the header "carray/<array>.h" and the compiled
data, on the route the toolchain's compiler takes: the assembler includes the bytes for GCC and
Clang, carray-embed writes a COFF object for MSVC's cl, and carray's text is compiled elsewhere
or where `text` asks for it. carray-embed runs for the machine that runs the actions, with every
data file an input, no absolute path in what it writes, and nothing written but its outputs,
so the actions are cached alike in every checkout, sandbox and remote executor.
"""

load("@bazel_tools//tools/cpp:toolchain_utils.bzl", "find_cpp_toolchain")
load(":routes.bzl", "COMPILER_ROUTES")
load(":settings.bzl", "CarraySettingInfo")

_CODINGS = {"br": "brotli", "gzip": "gzip"}
_CODING_SUFFIXES = {"br": ".br", "gzip": ".gz"}

# Every byte as Bazel's strings hold it, for the hash that deals a table's files into parts.
_BYTES = "".join([
    "\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017",
    "\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037",
    "\040\041\042\043\044\045\046\047\050\051\052\053\054\055\056\057",
    "\060\061\062\063\064\065\066\067\070\071\072\073\074\075\076\077",
    "\100\101\102\103\104\105\106\107\110\111\112\113\114\115\116\117",
    "\120\121\122\123\124\125\126\127\130\131\132\133\134\135\136\137",
    "\140\141\142\143\144\145\146\147\150\151\152\153\154\155\156\157",
    "\160\161\162\163\164\165\166\167\170\171\172\173\174\175\176\177",
    "\200\201\202\203\204\205\206\207\210\211\212\213\214\215\216\217",
    "\220\221\222\223\224\225\226\227\230\231\232\233\234\235\236\237",
    "\240\241\242\243\244\245\246\247\250\251\252\253\254\255\256\257",
    "\260\261\262\263\264\265\266\267\270\271\272\273\274\275\276\277",
    "\300\301\302\303\304\305\306\307\310\311\312\313\314\315\316\317",
    "\320\321\322\323\324\325\326\327\330\331\332\333\334\335\336\337",
    "\340\341\342\343\344\345\346\347\350\351\352\353\354\355\356\357",
    "\360\361\362\363\364\365\366\367\370\371\372\373\374\375\376\377",
])
_BYTE_VALUES = {_BYTES[i]: i for i in range(256)}

_IDENTIFIER_START = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"
_IDENTIFIER_REST = _IDENTIFIER_START + "0123456789"

def _is_identifier(name):
    if not name or name[0] not in _IDENTIFIER_START.elems():
        return False
    for c in name.elems():
        if c not in _IDENTIFIER_REST.elems():
            return False
    return True

def _array_name(ctx, kind):
    """The C name: array_name where given, else the target's name with `_` for what no
    identifier holds (my-logo is my_logo)."""
    if ctx.attr.array_name:
        if not _is_identifier(ctx.attr.array_name):
            fail("%s: array_name '%s' is not a C identifier (an ASCII letter or underscore, " %
                 (kind, ctx.attr.array_name) + "then letters, digits and underscores)",
                 attr = "array_name")
        return ctx.attr.array_name
    name = "".join([c if c in _IDENTIFIER_REST.elems() else "_" for c in ctx.label.name.elems()])
    if name[0] not in _IDENTIFIER_START.elems():
        name = "_" + name
    return name

def _compiler(cc_toolchain):
    """The toolchain's compiler, by the name Bazel gives it, or where Bazel's own toolchain for
    Unix calls every compiler but Clang "compiler", by its program's name (gcc, cc, or a cross
    compiler's aarch64-linux-gnu-gcc-12)."""
    compiler = cc_toolchain.compiler.lower()
    if compiler == "compiler":
        program = cc_toolchain.compiler_executable.rpartition("/")[2].lower()
        if program.rpartition("-")[2] in ["gcc", "cc"] or "-gcc-" in program or \
           program.startswith("gcc"):
            return "gcc"
        if "clang" in program:
            return "clang"
    return compiler

def _route(ctx, cc_toolchain, kind):
    """The route of the toolchain's compiler, as carray-embed --print-route gives it, unless
    `text` asks for carray's text."""
    if ctx.attr.text:
        return "text"
    route = COMPILER_ROUTES.get(_compiler(cc_toolchain), "text")
    if route == "coff" and cc_toolchain.cpu not in _COFF_MACHINES:
        fail("%s: the coff route makes objects for x64, x86 and arm64, not for cpu '%s': " %
             (kind, cc_toolchain.cpu) + "give text = True", attr = "text")
    return route

_COFF_MACHINES = {"x64_windows": "x64", "x64_x86_windows": "x86", "arm64_windows": "arm64"}

def _fnv1a(text):
    """FNV-1a over the path's bytes, as carray-embed deals a table's files into parts."""
    hash = 14695981039346656037
    for c in text.elems():
        hash = ((hash ^ _BYTE_VALUES[c]) * 1099511628211) % 18446744073709551616
    return hash

def _joined(directory, name):
    if not directory or not name:
        return directory + name
    return directory + "/" + name

def _feature_configuration(ctx, cc_toolchain):
    return cc_common.configure_features(
        ctx = ctx,
        cc_toolchain = cc_toolchain,
        requested_features = ctx.features,
        unsupported_features = ctx.disabled_features,
    )

def _compile(ctx, cc_toolchain, features, name, sources, headers, include_dir, route, data):
    """Compiles `sources`, each group with the data files its assembler includes as inputs."""
    return cc_common.compile(
        name = name,
        actions = ctx.actions,
        feature_configuration = features,
        cc_toolchain = cc_toolchain,
        srcs = sources,
        public_hdrs = headers,
        quote_includes = [include_dir],
        # The assembler, not the compiler, includes the bytes, which LTO's bitcode can't hold.
        user_compile_flags = ["-fno-lto"] if route == "asm" else [],
        additional_inputs = data if route == "asm" else [],
    )

def _cc_info(ctx, cc_toolchain, route, groups, header, objects):
    """The CcInfo of the compiled groups, (name, sources, data) each, and of the COFF objects
    carray-embed wrote."""
    features = _feature_configuration(ctx, cc_toolchain)
    # The header's package in the output tree, which holds carray/: below external/<repo> for a
    # target of another repository.
    include_dir = header.dirname.rpartition("/")[0]
    infos = []
    for name, sources, data in groups:
        compilation_context, compilation_outputs = _compile(
            ctx,
            cc_toolchain,
            features,
            name,
            sources,
            [header],
            include_dir,
            route,
            data,
        )
        linking_context, _ = cc_common.create_linking_context_from_compilation_outputs(
            actions = ctx.actions,
            feature_configuration = features,
            cc_toolchain = cc_toolchain,
            compilation_outputs = compilation_outputs,
            name = name,
        )
        infos.append(CcInfo(compilation_context = compilation_context, linking_context = linking_context))
    if objects:
        linker_input = cc_common.create_linker_input(
            owner = ctx.label,
            user_link_flags = [o.path for o in objects],
            additional_inputs = depset(objects),
        )
        infos.append(CcInfo(linking_context = cc_common.create_linking_context(
            linker_inputs = depset([linker_input]),
        )))
    return cc_common.merge_cc_infos(cc_infos = infos)

def _tool_attrs():
    return {
        "text": attr.bool(
            doc = "carray's text in place of the assembler's or the COFF route.",
        ),
        "align": attr.int(
            doc = "The data's alignment, a power of two from 1 to 4096; 0 for the default.",
        ),
        "array_name": attr.string(
            doc = "The C name; by default the target's name, with _ for what no C identifier holds.",
        ),
        "_carray_embed": attr.label(
            default = Label("//:carray-embed"),
            executable = True,
            cfg = "exec",
        ),
        "_cc_toolchain": attr.label(
            default = Label("@bazel_tools//tools/cpp:current_cc_toolchain"),
        ),
        "_brotli": attr.label(default = Label("//bazel:brotli")),
        "_gzip": attr.label(default = Label("//bazel:gzip")),
    }

def _route_options(args, route, cc_toolchain):
    if route == "asm":
        args.add("--asm")
    elif route == "coff":
        args.add("--coff", _COFF_MACHINES[cc_toolchain.cpu])

def _carray_embed_impl(ctx):
    kind = "carray_embed"
    cc_toolchain = find_cpp_toolchain(ctx)
    array = _array_name(ctx, kind)
    route = _route(ctx, cc_toolchain, kind)
    src = ctx.file.src
    header = ctx.actions.declare_file("carray/%s.h" % array)
    outputs = [header]
    sources = []
    objects = []
    if route == "coff":
        objects.append(ctx.actions.declare_file("carray/%s.obj" % array))
    else:
        sources.append(ctx.actions.declare_file("carray/%s.c" % array))
    args = ctx.actions.args()
    args.add("--hermetic")
    _route_options(args, route, cc_toolchain)
    if ctx.attr.align:
        args.add("--align", str(ctx.attr.align))
    if ctx.attr.const:
        args.add("--const")
    if ctx.attr.nul_terminated:
        args.add("--nul")
    args.add("--")
    args.add(src.path)
    args.add(array)
    args.add(header.dirname)
    ctx.actions.run(
        executable = ctx.executable._carray_embed,
        arguments = [args],
        inputs = [src],
        outputs = outputs + sources + objects,
        mnemonic = "CarrayEmbed",
        progress_message = "Embedding %s as %s" % (src.short_path, array),
    )
    cc_info = _cc_info(ctx, cc_toolchain, route, [(ctx.label.name, sources, [src])], header, objects)
    return [
        DefaultInfo(files = depset(outputs + sources + objects)),
        cc_info,
    ]

carray_embed = rule(
    implementation = _carray_embed_impl,
    doc = "One file as an array: #include \"carray/<array>.h\" declares it and its length.",
    attrs = dict(_tool_attrs(), **{
        "src": attr.label(
            mandatory = True,
            allow_single_file = True,
            doc = "The data file.",
        ),
        "const": attr.bool(doc = "const data, in a read-only section."),
        "nul_terminated": attr.bool(doc = "A zero byte after the data, not counted in its length."),
    }),
    fragments = ["cpp"],
    toolchains = ["@bazel_tools//tools/cpp:toolchain_type"],
)

def _file_root(file):
    """Where `file` is named from: its repository's root, for a source or a rule's output."""
    path = file.short_path
    if path.startswith("../"):
        path = path[len("../"):].partition("/")[2]
    return path

def _table_path(ctx, file, kind):
    """The file's path in the table: below its package where it lies in the table's, else below
    its repository's root; strip_prefix taken off, prefix put before."""
    path = _file_root(file)
    package = ctx.label.package
    below = "its repository's root"
    if file.owner.workspace_name == ctx.label.workspace_name and package and \
       path.startswith(package + "/"):
        path = path[len(package) + 1:]
        below = "package '%s'" % package
    strip = ctx.attr.strip_prefix.strip("/")
    if strip:
        if not path.startswith(strip + "/"):
            # The path strip_prefix is matched against, which a file in a package below the
            # workspace's root doesn't show.
            fail("%s: file %s is not below strip_prefix '%s': its path below %s is %s" %
                 (kind, file.short_path, strip, below, path), attr = "strip_prefix")
        path = path[len(strip) + 1:]
    return _joined(ctx.attr.prefix.strip("/"), path)

def _check_distinct_paths(files, paths, kind):
    """Stops at analysis where two files take one path in the table, before their codings'
    outputs clash under a name that says nothing of why."""
    first = {}
    for file, path in zip(files, paths):
        if path in first and first[path].path != file.path:
            fail("%s: files %s and %s have the same path %s in the table: give them apart " %
                 (kind, first[path].short_path, file.short_path, path) +
                 "by strip_prefix and prefix, or take one out", attr = "srcs")
        first.setdefault(path, file)

def _codings(ctx, kind):
    """The codings that compress asks for, each of which carray-embed must be built with."""
    unbuilt = []
    for coding in ctx.attr.compress:
        if coding not in _CODINGS:
            fail("%s: compress has '%s', which is not br or gzip" % (kind, coding),
                 attr = "compress")
        setting = ctx.attr._brotli if coding == "br" else ctx.attr._gzip
        if not setting[CarraySettingInfo].value and coding not in unbuilt:
            unbuilt.append(coding)
    if unbuilt:
        # Every setting that is off at once, so that one edit of .bazelrc mends them all.
        fail(("%s: compress asks for %s, but carray-embed is built without %s: give %s, " +
              "on the command line or as build lines of .bazelrc, with the libraries " +
              "(see docs/bazel.md)") %
             (kind, " and ".join(unbuilt), " and ".join([_CODINGS[c] for c in unbuilt]),
              " ".join(["--@carray//bazel:%s=true" % _CODINGS[c] for c in unbuilt])),
             attr = "compress")
    # Each coding once, in the order given, as carray-embed takes --compress.
    codings = []
    for coding in ctx.attr.compress:
        if coding not in codings:
            codings.append(coding)
    return codings

def _table_parts(ctx, count, codings):
    """The parts given, else one for each whole thousand of the files and their codings, from
    1 to 256, as CMake deals them."""
    if ctx.attr.parts:
        if ctx.attr.parts < 1 or ctx.attr.parts > 256:
            fail("carray_embed_files: parts %d is not from 1 to 256" % ctx.attr.parts,
                 attr = "parts")
        return ctx.attr.parts
    return max(1, min(256, count * (1 + len(codings)) // 1000))

def _encode_each(ctx, files, paths, codings, array):
    """One action for each file's codings, so that Bazel's cache keeps them across edits and
    checkouts; gives the codings' list file and each file's coded files, by its path."""
    coded = {}
    lines = []
    for file, path in zip(files, paths):
        stem = "_carray/%s.codings/%s" % (array, path)
        outputs = [ctx.actions.declare_file(stem + _CODING_SUFFIXES[c]) for c in codings]
        stem_path = outputs[0].path[:-len(_CODING_SUFFIXES[codings[0]])]
        args = ctx.actions.args()
        args.add("--encode", ",".join(codings))
        args.add("--")
        args.add(file.path)
        args.add(stem_path)
        ctx.actions.run(
            executable = ctx.executable._carray_embed,
            arguments = [args],
            inputs = [file],
            outputs = outputs,
            mnemonic = "CarrayEncode",
            progress_message = "Encoding %s for table %s" % (file.short_path, array),
        )
        coded[file.path] = outputs
        lines.append(file.path + "\n" + stem_path + "\n")
    codings_list = ctx.actions.declare_file("_carray/%s.codings.list" % array)
    ctx.actions.write(codings_list, "".join(lines))
    return codings_list, coded

def _read_by_assembler(files, coded):
    """What the assembler reads for `files`: their bytes and the codings supplied for them."""
    return files + [c for f in files for c in coded.get(f.path, [])]

def _carray_embed_files_impl(ctx):
    kind = "carray_embed_files"
    cc_toolchain = find_cpp_toolchain(ctx)
    array = _array_name(ctx, kind)
    route = _route(ctx, cc_toolchain, kind)
    codings = _codings(ctx, kind)
    files = ctx.files.srcs
    if not files:
        fail("%s: srcs names no file" % kind, attr = "srcs")
    paths = [_table_path(ctx, f, kind) for f in files]
    _check_distinct_paths(files, paths, kind)
    parts = _table_parts(ctx, len(files), codings)

    item_list = ctx.actions.declare_file("_carray/%s.list" % array)
    ctx.actions.write(item_list, "".join([f.path + "\n" + p + "\n" for f, p in zip(files, paths)]))
    inputs = [item_list] + files

    args = ctx.actions.args()
    args.add("--files")
    args.add("--hermetic")
    # Bazel shows an action's output only once it ends, if at all.
    args.add("--no-progress")
    _route_options(args, route, cc_toolchain)
    if ctx.attr.align:
        args.add("--align", str(ctx.attr.align))
    coded = {}
    if codings:
        args.add("--compress", ",".join(codings))
        codings_list, coded = _encode_each(ctx, files, paths, codings, array)
        args.add("--codings-list", codings_list.path)
        inputs.append(codings_list)
        inputs += [c for f in files for c in coded[f.path]]
    for extension, media_type in sorted(ctx.attr.mime_types.items()):
        if extension.startswith("."):
            fail("%s: mime_types has '%s': give the extension without its dot ('%s')" %
                 (kind, extension, extension[1:]), attr = "mime_types")
        args.add("--mime-type", "%s=%s" % (extension, media_type))
    args.add("--parts", str(parts))
    args.add("--list", item_list.path)
    args.add("--")
    args.add(array)

    header = ctx.actions.declare_file("carray/%s.h" % array)
    source = ctx.actions.declare_file("carray/%s.c" % array)
    outputs = [header, source]
    objects = []
    groups = []
    if parts == 1:
        groups.append((ctx.label.name, [source], _read_by_assembler(files, coded)))
        if route == "coff":
            objects.append(ctx.actions.declare_file("carray/%s.obj" % array))
    else:
        lookups = ctx.actions.declare_file("carray/%s.lookups.c" % array)
        outputs.append(lookups)
        groups.append((ctx.label.name, [source, lookups], []))
        members = [[] for _ in range(parts)]
        for f, p in zip(files, paths):
            members[_fnv1a(p) % parts].append(f)
        for k in range(parts):
            part = ctx.actions.declare_file("carray/%s.part%d.c" % (array, k))
            outputs.append(part)
            groups.append(("%s.part%d" % (ctx.label.name, k), [part], _read_by_assembler(members[k], coded)))
            if route == "coff":
                objects.append(ctx.actions.declare_file("carray/%s.part%d.obj" % (array, k)))
    args.add(header.dirname)
    args.add(".")
    ctx.actions.run(
        executable = ctx.executable._carray_embed,
        arguments = [args],
        inputs = inputs,
        outputs = outputs + objects,
        mnemonic = "CarrayEmbedFiles",
        progress_message = "Embedding the %d files of table %s" % (len(files), array),
    )
    sources = [s for _, group, _ in groups for s in group]
    cc_info = _cc_info(ctx, cc_toolchain, route, groups, header, objects)
    return [
        DefaultInfo(files = depset([header] + sources + objects)),
        cc_info,
    ]

carray_embed_files = rule(
    implementation = _carray_embed_files_impl,
    doc = "A table of files looked up by path: #include \"carray/<array>.h\" declares " +
          "<array>_find, <array>_find_n, <array>_list, <array>_files and <array>_count.",
    attrs = dict(_tool_attrs(), **{
        "srcs": attr.label_list(
            allow_files = True,
            mandatory = True,
            doc = "The files: glob() results and other rules' outputs.",
        ),
        "strip_prefix": attr.string(
            doc = "A folder, below the package, taken off the front of each file's path.",
        ),
        "prefix": attr.string(doc = "What goes before each path in the table."),
        "compress": attr.string_list(
            doc = "The codings to store where they save a tenth: br, gzip.",
        ),
        "mime_types": attr.string_dict(
            doc = "Media types by extension, added to the built-in ones or in their place.",
        ),
        "parts": attr.int(
            doc = "How many sources the bytes are dealt into; by default one a thousand files.",
        ),
    }),
    fragments = ["cpp"],
    toolchains = ["@bazel_tools//tools/cpp:toolchain_type"],
)
