// An output pair (console and transcript) that writes into memory, for the
// tests that call the programs' functions directly.
#pragma once

#include "common/output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mtd_test {

struct out_capture {
    char* con_buf = nullptr;
    size_t con_len = 0;
    char* tr_buf = nullptr;
    size_t tr_len = 0;
    mtd::out_pair out{};
    std::string con, tr;   // the texts, once finish() has run

    out_capture()
    {
        out.con = open_memstream(&con_buf, &con_len);
        out.tr = open_memstream(&tr_buf, &tr_len);
    }
    out_capture(const out_capture&) = delete;
    out_capture& operator=(const out_capture&) = delete;

    // The texts written so far.
    std::string console()
    {
        if (out.con)
            std::fflush(out.con);
        return std::string(con_buf, con_len);
    }
    std::string transcript()
    {
        if (out.tr)
            std::fflush(out.tr);
        return std::string(tr_buf, tr_len);
    }

    // Closes the recording and keeps the texts in con and tr.
    void finish()
    {
        if (!out.con)
            return;
        std::fclose(out.con);
        std::fclose(out.tr);
        out.con = out.tr = nullptr;
        con.assign(con_buf, con_len);
        tr.assign(tr_buf, tr_len);
    }

    ~out_capture()
    {
        finish();
        std::free(con_buf);
        std::free(tr_buf);
    }
};

} // namespace mtd_test
