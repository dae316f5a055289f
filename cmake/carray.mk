# carray.mk: GNU Make rules that embed files with carray-embed. Include it, then write one line
# for each array or table, each option given once:
#
#     include $(shell carray-embed --print-mk)
#     $(eval $(call carray_embed,banner,banner.txt,--const))
#     $(eval $(call carray_embed_files,site,site,--compress br,gzip))
#     app: main.o $(CARRAY_OBJECTS)
#
# An array or table `name` has its header at $(CARRAY_BUILD)/embedded/carray/<name>.h, for
# `#include "carray/<name>.h"` with -I$(CARRAY_INCLUDE) (objects that include it name
# $(carray_<name>_header) among their prerequisites), and its object in $(CARRAY_OBJECTS).
# `make carray-clean`, and `make clean` with it, removes what the rules made and runs no
# carray-embed. A table `name` has a target `make carray-list-<name>` too, which prints what the table
# would hold and what its walk leaves out and why (carray-embed --print-table), making nothing.
#
# Settings, before the include or on make's command line: CARRAY_BUILD (the build folder,
# `build` by default); CARRAY_EMBED (the carray-embed to run, else the one on PATH);
# CARRAY_EMBED_TEXT=1 (carray's text even where the assembler could include the bytes);
# CARRAY_EMBED_ALIGN=<n>, CARRAY_EMBED_CONST=1 and CARRAY_EMBED_NUL=1 for every array;
# CARRAY_EMBED_COMPRESS=br,gzip and CARRAY_EMBED_MIME_TYPES='<ext>=<type> ...' for every
# table; CARRAY_EMBED_FROM_DISK=1, tables whose lookups read the files from disk at each lookup,
# while developing (the program then links with -pthread where threads need it); ARRAY_CC, the compiler of the assembled sources where CC is a launcher that compiles
# elsewhere (CC='distcc gcc' ARRAY_CC=gcc).

CARRAY_BUILD ?= build
CARRAY_EMBED ?= $(shell command -v carray-embed)
CARRAY_EMBED_TEXT ?=
CARRAY_EMBED_ALIGN ?=
CARRAY_EMBED_CONST ?=
CARRAY_EMBED_NUL ?=
CARRAY_EMBED_COMPRESS ?=
CARRAY_EMBED_MIME_TYPES ?=
CARRAY_EMBED_FROM_DISK ?=
ARRAY_CC ?= $(CC)
CARRAY_OBJECTS ?=
# The include folder holds only carray/, so no array's name can shadow another header.
CARRAY_INCLUDE := $(CARRAY_BUILD)/embedded
carray_dir := $(CARRAY_INCLUDE)/carray
carray_comma := ,

# carray-embed, or a stop that says how to get it: expanded where a recipe runs it, so that a
# build that needs none, `make clean` too, goes on without.
carray_embed_program = $(if $(CARRAY_EMBED),$(CARRAY_EMBED),$(error carray-embed is not on \
    PATH; install carray or set CARRAY_EMBED=/path/to/carray-embed))

# The route of $(CC), named by its predefined macros, as carray-embed --print-route gives it:
# the assembly route for GCC and Clang, whose assembler includes the bytes in a fraction of the
# time and memory that compiling carray's text takes, and the text for any other (TinyCC's
# assembler has no .incbin; MSVC's cl, which takes carray-embed's COFF object, is no compiler
# that Make drives here).
carray_compiler := $(patsubst carray_compiler=%,%,$(filter carray_compiler=%,$(shell \
    printf '\043if defined(__clang__)\ncarray_compiler=clang\n\043elif defined(__TINYC__)\n\
carray_compiler=tcc\n\043elif defined(__GNUC__)\ncarray_compiler=gcc\n\043endif\n' | \
    $(CC) -E - 2>/dev/null)))
carray_assembles := $(if $(and $(CARRAY_EMBED),$(carray_compiler)),$(filter asm,$(shell \
    $(CARRAY_EMBED) --print-route $(carray_compiler))))
carray_asm := $(if $(CARRAY_EMBED_TEXT),,$(carray_assembles))
# The assembled object is an ordinary one under any link-time optimization, its bytes read
# when it is compiled, on this machine, where the file its .incbin names is.
carray_cc := $(if $(carray_asm),$(ARRAY_CC),$(CC))
carray_cflags := $(if $(carray_asm),-fno-lto)

# A build that only cleans, or only lists tables (`make carray-list-<name>`), makes nothing first: the
# stamps below are makefiles, which make would otherwise bring up to date, running carray-embed,
# before it cleans or lists, and a listing is asked for most where the build fails. Nor do they
# write the options' files: a listing writes nothing at all.
carray_cleaning := $(and $(MAKECMDGOALS),$(if $(filter-out clean carray-clean carray-list-%,$(MAKECMDGOALS)),,1))

# The options of a call, its third argument on: Make splits a comma in them into arguments.
carray_options = $(strip $(3)$(if $(4),$(carray_comma)$(4))$(if $(5),$(carray_comma)$(5)))

# Writes `options` into the file `file` where they differ from what it holds, so that every
# file made with them follows them.
carray_keep_options = $(shell mkdir -p $(dir $(2)) && (echo '$(1)' | cmp -s - $(2) || \
    echo '$(1)' >$(2)))

# carray-embed replaces each file only when its text changes, keeping its time, so a rule of a
# file's own would run again on every build once its inputs are newer. A stamp follows the
# inputs, carray-embed and the options instead. It is a makefile that make includes, so make
# brings it up to date, running carray-embed, and then reads the rules again before it looks
# at the time of any file: a touch runs carray-embed once and compiles nothing, and an edit
# that keeps the length compiles the array's object alone. Each file also has a rule of its
# own, which makes it again only when it is missing.
#
# carray_embed(<name>,<data_file>,<options>): an array of the data file's bytes.
define carray_embed
carray_default_goal := $$(.DEFAULT_GOAL)
carray_$(1)_options := $$(strip $$(if $$(carray_asm),--asm) \
    $$(if $$(CARRAY_EMBED_ALIGN),--align $$(CARRAY_EMBED_ALIGN)) \
    $$(if $$(CARRAY_EMBED_CONST),--const) $$(if $$(CARRAY_EMBED_NUL),--nul) \
    $(call carray_options,$(1),$(2),$(3),$(4),$(5)))
carray_$(1)_header := $$(carray_dir)/$(1).h
ifeq ($$(carray_cleaning),)
$$(call carray_keep_options,$$(carray_$(1)_options),$$(CARRAY_INCLUDE)/$(1).options)
-include $$(CARRAY_INCLUDE)/$(1).mk
endif
$$(CARRAY_INCLUDE)/$(1).mk: $(2) $$(CARRAY_EMBED) $$(CARRAY_INCLUDE)/$(1).options
	$$(carray_embed_program) $$(carray_$(1)_options) $(2) $(1) $$(carray_dir)
	@echo '# carray-embed made carray/$(1).c and carray/$(1).h' >$$@
$$(carray_dir)/$(1).c:
	$$(carray_embed_program) $$(carray_$(1)_options) --only source $(2) $(1) $$(carray_dir)
$$(carray_dir)/$(1).h:
	$$(carray_embed_program) $$(carray_$(1)_options) --only header $(2) $(1) $$(carray_dir)
# The assembled source includes no header.
$$(carray_dir)/$(1).o: $$(carray_dir)/$(1).c $$(if $$(carray_asm),,$$(carray_$(1)_header))
	$$(carray_cc) $$(CPPFLAGS) $$(CFLAGS) $$(carray_cflags) -c -o $$@ $$<
CARRAY_OBJECTS += $$(carray_dir)/$(1).o
.DEFAULT_GOAL := $$(carray_default_goal)
endef

# carray_embed_files(<name>,<directory>,<options>): a table of the folder's files, named by
# their paths below it. The stamp follows the files and the folders, whose times change when a
# file comes or goes, which find lists each time make starts.
define carray_embed_files
carray_default_goal := $$(.DEFAULT_GOAL)
carray_$(1)_options := $$(strip --files $$(if $$(carray_asm),--asm) \
    $$(if $$(CARRAY_EMBED_COMPRESS),--compress $$(CARRAY_EMBED_COMPRESS)) \
    $$(foreach type,$$(CARRAY_EMBED_MIME_TYPES),--mime-type $$(type)) \
    $$(if $$(CARRAY_EMBED_FROM_DISK),--from-disk) \
    $(call carray_options,$(1),$(2),$(3),$(4),$(5)))
carray_$(1)_header := $$(carray_dir)/$(1).h
ifeq ($$(carray_cleaning),)
$$(call carray_keep_options,$$(carray_$(1)_options),$$(CARRAY_INCLUDE)/$(1).options)
-include $$(CARRAY_INCLUDE)/$(1).mk
endif
$$(CARRAY_INCLUDE)/$(1).mk: $$(shell find $(2)) $$(CARRAY_EMBED) $$(CARRAY_INCLUDE)/$(1).options
	$$(carray_embed_program) $$(carray_$(1)_options) $(1) $$(carray_dir) $(2) $(2)
	@echo '# carray-embed made carray/$(1).c and carray/$(1).h' >$$@
$$(carray_dir)/$(1).c $$(carray_dir)/$(1).h:
	$$(carray_embed_program) $$(carray_$(1)_options) $(1) $$(carray_dir) $(2) $(2)
$$(carray_dir)/$(1).o: $$(carray_dir)/$(1).c $$(carray_$(1)_header)
	$$(carray_cc) $$(CPPFLAGS) $$(CFLAGS) $$(carray_cflags) -c -o $$@ $$<
CARRAY_OBJECTS += $$(carray_dir)/$(1).o
# What the table would hold, and what its walk leaves out and why, from the build's own command:
# carray-embed writes nothing for it.
carray-list-$(1):
	$$(carray_embed_program) $$(carray_$(1)_options) --print-table $(1) $$(carray_dir) $(2) $(2)
.PHONY: carray-list-$(1)
.DEFAULT_GOAL := $$(carray_default_goal)
endef

# None of these rules is the makefile's goal: that stays the first target of its own.
carray_default_goal := $(.DEFAULT_GOAL)
carray-clean:
	rm -rf $(CARRAY_INCLUDE)
clean: carray-clean
.PHONY: carray-clean clean
.DEFAULT_GOAL := $(carray_default_goal)
