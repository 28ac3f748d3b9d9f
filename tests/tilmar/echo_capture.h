// Helpers for the in-process tests of tilmar's readers: an output pair that
// records both texts, and a temp folder per test.
#pragma once

#include "common/output.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tilmar_test {

struct echo_capture {
    char* con_buf = nullptr;
    size_t con_len = 0;
    char* tr_buf = nullptr;
    size_t tr_len = 0;
    mtd::out_pair out{};
    std::string con, tr;

    echo_capture()
    {
        out.con = open_memstream(&con_buf, &con_len);
        out.tr = open_memstream(&tr_buf, &tr_len);
    }
    // Closes the recording and keeps the texts in con and tr.
    void finish()
    {
        if (out.con) {
            std::fclose(out.con);
            std::fclose(out.tr);
            out.con = out.tr = nullptr;
            con.assign(con_buf, con_len);
            tr.assign(tr_buf, tr_len);
        }
    }
    ~echo_capture()
    {
        finish();
        std::free(con_buf);
        std::free(tr_buf);
    }
};

// A fresh, empty folder named after the running test.
inline std::filesystem::path test_folder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tilmar_test_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace tilmar_test
