// Builds that embed under what projects set around them: a compiler launcher that compiles on
// another machine, distcc itself, a cross build whose environment names the target's compilers,
// an edit of carray's own tree, and Ninja Multi-Config.
#include "consumer_support.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A consumer with an array and a table by the assembly route, and a program that prints the
// array's size and byte sum, then each file of the table.
void write_embedding_consumer(const std::string &folder, const std::string &before_project,
                              const std::string &carray) {
    edit_file(folder + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n" +
                                              before_project + "project(consumer LANGUAGES C)\n" +
                                              carray +
                                              "add_executable(app main.c)\n"
                                              "carray_embed(app blob data/blob.bin)\n"
                                              "carray_embed_files(app web DIRECTORY data/site)\n");
    edit_file(folder + "/main.c", "#include \"carray/blob.h\"\n"
                                  "#include \"carray/web.h\"\n"
                                  "#include <stdio.h>\n"
                                  "int main(void) {\n"
                                  "    unsigned sum = 0, i;\n"
                                  "    for (i = 0; i < sizeof blob; ++i) sum += blob[i];\n"
                                  "    printf(\"%u %u 0\\n\", (unsigned)sizeof blob, sum);\n"
                                  "    for (i = 0; i < web_count; ++i)\n"
                                  "        printf(\"%s %s\\n\", carray_file_path(&web_files[i]),\n"
                                  "               (const char *)carray_file_data(&web_files[i]));\n"
                                  "    return 0;\n"
                                  "}\n");
    edit_file(folder + "/data/blob.bin", random_bytes(3000, 71));
    edit_file(folder + "/data/site/index.html", "hello");
    edit_file(folder + "/data/site/css/site.css", "body");
}

std::string expected_output(const std::string &folder) {
    return summary(read_file(folder + "/data/blob.bin"), 0) +
           "css/site.css body\nindex.html hello\n";
}

std::string add_carray() {
    return "add_subdirectory(\"" + source_dir + "\" carray)\n";
}

struct generator_case {
    const char *label;
    const char *generator;
};

void PrintTo(const generator_case &c, std::ostream *stream) {
    *stream << c.label;
}

const generator_case generator_cases[] = {{"ninja", "Ninja"}, {"makefiles", "Unix Makefiles"}};

class CompilerLauncher : public TemporaryDirectoryTest,
                         public ::testing::WithParamInterface<generator_case> {};

// A launcher that fails on any source with an .incbin stands in for a distributed compiler's
// remote side, which can't read the data file: the assembly route's sources are compiled here,
// without it, and every other source goes through it.
TEST_P(CompilerLauncher, NeverGetsTheAssemblyRoute) {
    const std::string generator = GetParam().generator;
    if (make_program_for(generator).empty()) {
        GTEST_SKIP() << generator << "'s make program not found";
    }
    write_file(path("remote"), "#!/bin/sh\n"
                               "for argument in \"$@\"; do\n"
                               "    if [ -f \"$argument\" ] && grep -q incbin \"$argument\"; then\n"
                               "        echo \"remote: can't read what $argument includes\" >&2\n"
                               "        exit 1\n"
                               "    fi\n"
                               "done\n"
                               "echo \"$@\" >> \"" +
                                   path("launched") +
                                   "\"\n"
                                   "exec \"$@\"\n");
    std::filesystem::permissions(path("remote"), std::filesystem::perms::owner_all);
    write_embedding_consumer(path("consumer"), "", add_carray());
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", generator,
                   "-DCMAKE_MAKE_PROGRAM=" + make_program_for(generator),
                   "-DCMAKE_C_COMPILER_LAUNCHER=" + path("remote")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              expected_output(path("consumer")));
    const std::string launched = read_file(path("launched"));
    EXPECT_TRUE(contains(launched, "main.c")) << launched;
    EXPECT_FALSE(contains(launched, "blob.c")) << launched;
    EXPECT_FALSE(contains(launched, "web.c")) << launched;
}

INSTANTIATE_TEST_SUITE_P(Generators, CompilerLauncher, ::testing::ValuesIn(generator_cases),
                         case_label());

using DistributedCompiler = TemporaryDirectoryTest;

// distcc itself, its server on 127.0.0.1 in a mount namespace where the data's folder is hidden,
// as on another machine: the build is right, and no compile failed remotely.
TEST_F(DistributedCompiler, BuildsWithDistccAndNoRemoteFailure) {
    const std::string missing = missing_tool({"distcc", "distccd", "unshare"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "unshare needs root here";
    }
    write_embedding_consumer(path("consumer"), "", add_carray());
    const int port = free_loopback_port();
    child_options server_output;
    server_output.standard_output_file = path("distccd.log");
    server_output.standard_output_flags = O_CREAT | O_TRUNC;
    child_process server =
        start_child("/usr/bin/unshare",
                    {"unshare", "-m", "sh", "-c",
                     "mount -t tmpfs none '" + path("consumer/data") +
                         "' && exec distccd --daemon --no-detach --log-stderr --log-level info "
                         "--enable-tcp-insecure --allow 127.0.0.1 --listen 127.0.0.1 --port " +
                         std::to_string(port) + " 2>&1"},
                    server_output);
    for (int tries = 0; tries < 500 && !accepts_connections(port); ++tries) {
        usleep(10000);
    }
    ASSERT_TRUE(accepts_connections(port)) << read_file(path("distccd.log"));
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", "Unix Makefiles",
                   "-DCMAKE_C_COMPILER_LAUNCHER=/usr/bin/distcc"});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    child_options distributed;
    distributed.environment = {"DISTCC_HOSTS=127.0.0.1:" + std::to_string(port),
                               "DISTCC_LOG=" + path("distcc.log"), "DISTCC_VERBOSE=1"};
    child_result built = run_cmake({"--build", path("build")}, distributed);
    kill(server.pid, SIGTERM);
    wait_for_child(server);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              expected_output(path("consumer")));
    const std::string client_log = read_file(path("distcc.log"));
    EXPECT_TRUE(contains(client_log, "main.c")) << client_log;
    EXPECT_FALSE(contains(client_log, "failed")) << client_log;
    EXPECT_FALSE(contains(client_log, "locally")) << client_log;
    EXPECT_TRUE(contains(read_file(path("distccd.log")), "COMPILE_OK"))
        << read_file(path("distccd.log"));
}

using CrossBuild = TemporaryDirectoryTest;

// A cross build set up through the environment's CC and CXX, which name the target's compilers:
// the nested build makes carray-embed for this machine all the same, and the program runs
// under qemu with the right bytes.
TEST_F(CrossBuild, NestedBuildIgnoresTheTargetsEnvironment) {
    const std::string missing =
        missing_tool({"aarch64-linux-gnu-gcc", "aarch64-linux-gnu-g++", "qemu-aarch64"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " not found";
    }
    write_embedding_consumer(path("consumer"), "", add_carray());
    child_options target_environment;
    target_environment.environment = {"CC=aarch64-linux-gnu-gcc", "CXX=aarch64-linux-gnu-g++",
                                      "CFLAGS=-march=armv8-a", "CXXFLAGS=-march=armv8-a",
                                      "LDFLAGS=-Wl,-O1"};
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-DCMAKE_SYSTEM_NAME=Linux",
                   "-DCMAKE_SYSTEM_PROCESSOR=aarch64"},
                  target_environment);
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    child_result built = run_cmake({"--build", path("build")}, target_environment);
    ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
    child_result ran =
        run_child("/usr/bin/qemu-aarch64",
                  {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", path("build/app")});
    EXPECT_EQ(ran.standard_output, expected_output(path("consumer"))) << ran.standard_error;
}

// The parts of carray's tree that a project adds along, copied so that the test can edit them.
void copy_carray_tree(const std::string &copy) {
    std::filesystem::create_directories(copy);
    for (const char *part : {"CMakeLists.txt", "cmake", "src"}) {
        std::filesystem::copy(source_dir + "/" + part, copy + "/" + part,
                              std::filesystem::copy_options::recursive);
    }
}

// With a toolchain file and carray added along, an edit of carray-embed's source reaches the
// next build, and a build after that does nothing.
TEST_F(CrossBuild, EditOfCarrayEmbedReachesTheNextBuild) {
    if (std::string(NINJA_PROGRAM).empty()) {
        GTEST_SKIP() << "ninja not found";
    }
    copy_carray_tree(path("carray"));
    write_embedding_consumer(path("consumer"), "",
                             "add_subdirectory(\"" + path("carray") + "\" carray)\n");
    write_file(path("toolchain.cmake"), "set(CMAKE_SYSTEM_NAME Linux)\n"
                                        "set(CMAKE_C_COMPILER \"" C_COMPILER "\")\n"
                                        "set(CMAKE_CXX_COMPILER \"" CXX_COMPILER "\")\n");
    child_result configured = run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", "Ninja",
                                         "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM,
                                         "-DCMAKE_TOOLCHAIN_FILE=" + path("toolchain.cmake")});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    build(path("build"));
    const std::string header = path("build/carray_embed/app/carray/blob.h");
    EXPECT_TRUE(contains(read_file(header), "/* Generated by carray-embed; do not edit. */"));

    const std::string unit = path("carray/src/embed/embed_sources.cpp");
    std::string text = read_file(unit);
    const std::string mark = "Generated by carray-embed; do not edit.";
    ASSERT_NE(text.find(mark), std::string::npos);
    text.replace(text.find(mark), mark.size(), "Generated by an edited carray-embed.");
    edit_file(unit, text);
    build(path("build"));
    EXPECT_TRUE(contains(read_file(header), "/* Generated by an edited carray-embed. */"))
        << read_file(header);
    EXPECT_EQ(run_child(path("build/app"), {"app"}).standard_output,
              expected_output(path("consumer")));
    child_result again;
    build(path("build"), &again);
    EXPECT_TRUE(contains(again.standard_output, "ninja: no work to do.")) << again.standard_output;
}

using MultiConfig = TemporaryDirectoryTest;

// Ninja Multi-Config builds each configuration, and a build after a build of it does nothing.
// (The configurations run carray-embed from their own folders, so a build of the other one runs
// the embedding steps once more, which keep their files.)
TEST_F(MultiConfig, BuildsEachConfigurationThenNothing) {
    if (std::string(NINJA_PROGRAM).empty()) {
        GTEST_SKIP() << "ninja not found";
    }
    write_embedding_consumer(path("consumer"), "", add_carray());
    child_result configured =
        run_cmake({"-S", path("consumer"), "-B", path("build"), "-G", "Ninja Multi-Config",
                   "-DCMAKE_MAKE_PROGRAM=" NINJA_PROGRAM});
    ASSERT_EQ(configured.status, 0) << configured.standard_error;
    for (const char *edit : {"hello", "HELLO"}) {
        edit_file(path("consumer/data/site/index.html"), edit);
        for (const char *configuration : {"Debug", "Release"}) {
            child_result built =
                run_cmake({"--build", path("build"), "--config", configuration, "--parallel", "4"});
            ASSERT_EQ(built.status, 0) << built.standard_output << built.standard_error;
            EXPECT_TRUE(contains(
                run_child(path("build/") + configuration + "/app", {"app"}).standard_output,
                std::string("index.html ") + edit + "\n"));
            child_result again = run_cmake({"--build", path("build"), "--config", configuration});
            EXPECT_TRUE(contains(again.standard_output, "ninja: no work to do."))
                << configuration << "\n"
                << again.standard_output;
        }
    }
}

} // namespace
