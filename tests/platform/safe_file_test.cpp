// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/safe_file.h"

namespace {

// Checks that SafeFile replaces a file completely or not at all. Each test starts from a scratch
// folder with one file holding "old" and reads it back through slurp, after a commit, a refused
// open or a failed write. A missing file reads as an empty string, which differs from both
// expected contents.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vinylox-safe-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/songlist.m3u";
        std::ofstream(path) << "old\n";
        // Set by chmod because the umask does not affect it, so the test knows the exact mode to
        // expect.
        chmod(path.c_str(), 0640);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir, path;
};

TEST_F(SafeFileTest, ReplacesTheFileKeepingItsPermissions) {
    SafeFile f;
    ASSERT_TRUE(f.open(path));
    std::fputs("new\n", f.stream());
    EXPECT_EQ(slurp(path), "old\n");   // nothing changes before the commit
    EXPECT_TRUE(f.commit());
    EXPECT_EQ(slurp(path), "new\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SafeFileTest, AReadOnlyFileIsLeftAlone) {
    // The folder stays writable, so the refusal has to come from the file's own mode.
    chmod(path.c_str(), 0444);
    SafeFile f;
    EXPECT_FALSE(f.open(path));
    EXPECT_EQ(slurp(path), "old\n");
}

TEST_F(SafeFileTest, AFullDiskKeepsTheOldFileAndLeavesNoTemporary) {
    // In a child whose files may not grow past 4 KiB, as on a full disk.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signal's default action would kill the child; ignored, the oversized write fails
        // with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        SafeFile f;
        if (!f.open(path)) _exit(2);
        std::string big(100000, 'x');
        std::fwrite(big.data(), 1, big.size(), f.stream());
        // Exit codes: 0 for a reported failure, 1 for a commit that claimed success, 2 for a
        // failed open. _exit keeps the child from running the test program's exit handlers.
        _exit(f.commit() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the commit must report the failed write";
    EXPECT_EQ(slurp(path), "old\n");
    EXPECT_EQ(std::system(("test $(ls '" + dir + "' | wc -l) -eq 1").c_str()), 0);
}

}  // namespace
