// Helpers of the bexlo tests: captured console and transcript, scratch
// folders and a complete parameter file.
#pragma once

#include "../support/out_capture.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bexlo/state.h"
#include "common/output.h"

namespace bexlo_test {

// An output pair writing into two memory buffers.
using capture = mtd_test::out_capture;

// A fresh, empty scratch folder for one test.
inline std::filesystem::path scratch(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("bexlo_tests_" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Entries of a complete "bexlod.c"; the defaults form a valid file.
struct file_entries {
    std::string code = "101", kst = "-5", kst1 = "77", rti = "3", infind = "2", ndkdd = "12345",
                iterat = "4", nk = "2", nr = "1", AN = "2.5", nnmod = "-1";
    int32_t decp[20], nmst[20], nwwb[20];
    int32_t kpr[4][4][6] = {};   // [i][r][plane - 1]
    std::string lim88 = "88", kpr40 = "40";

    file_entries()
    {
        for (int j = 0; j < 20; ++j) {
            decp[j] = j + 1;
            nmst[j] = 20 - j;
            nwwb[j] = j % 3;
        }
        const int32_t t00[6] = {3, 0, 2, 5, 0, 0};
        const int32_t t10[6] = {2, 1, 7, 0, 0, 0};
        for (int q = 0; q < 6; ++q) {
            kpr[0][0][q] = t00[q];
            kpr[1][0][q] = t10[q];
        }
    }

    // The file text, one key a line, as a user would write it.
    std::string text() const
    {
        std::ostringstream s;
        s << "  code=" << code << " \n  kst=" << kst << " \n  kst1=" << kst1 << " \n  rti=" << rti
          << " \n infind=" << infind << " \n ndkdd=" << ndkdd << " \niterat=" << iterat
          << " \n nk=" << nk << " nr=" << nr << " \n AN=" << AN << " \nnnmod=" << nnmod << " \n";
        auto list = [&s](const char* key, const int32_t* v) {
            s << "  " << key << "= ";
            for (int j = 0; j < 20; ++j)
                s << v[j] << (j == 19 ? "\n" : " ");
        };
        list("decp", decp);
        list("nmst", nmst);
        list("nwwb", nwwb);
        for (int i = 0; i < 4; ++i)
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 6; ++q)
                    s << kpr[i][r][q] << (q == 5 ? "\n" : " ");
        s << " lim88=" << lim88 << " \nkpr40=" << kpr40 << " \n";
        return s.str();
    }
};

} // namespace bexlo_test
