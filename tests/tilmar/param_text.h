// Small complete parameter files for the tests of tilmar: a description
// with defaults that the tests change, written out as the two files.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tilmar_test {

// One pair's line in the main file is written as the count followed by all 16 delays. That gives
// the 17 numbers per row seen in the kpr listings.
struct pair_taps {
    int count = 0;                 // plane 1
    // set_taps stores delays from index 0, so at most 16 delays fit.
    std::array<int, 16> delay{};   // planes 2..17
};

// The defaults make up a complete, readable pair of files. Tests change fields or scalars and then
// write the text with main_text and dp_text.
struct param_desc {
    // Scalars of the main file in reading order (nk/nr and the lists are
    // placed by main_text).
    std::vector<std::pair<std::string, std::string>> scalars = {
        {"code", "5"},     {"kst", "7"},       {"kst1", "11"},     {"arate", "1.5"},   {"erts", "0"},
        {"nporpls", "0"},  {"n2winf", "0"},    {"kwmay", "0"},     {"nwvalue", "0"},   {"fprk", "0"},
        {"nmccd", "0"},    {"wvar2", "1"},     {"infind", "3"},    {"nabc", "1"},      {"nopt", "1"},
        {"vardist", "1"},  {"nprqq", "0"},     {"ndkdd", "100"},   {"errlim", "100000"}, {"ndlt", "60"},
        {"sprt", "0"},     {"dindp", "0"},     {"rcminuse", "0"},  {"nvshir", "0"},    {"nvdlta", "0"},
        {"totsee", "0"},   {"vbdp", "0"},      {"minmpd", "0"},    {"shirdiap", "2"},  {"vartotssc", "1"},
        {"longv", "4"},    {"amplch", "0"},    {"jcheck", "0"},    {"mincheck", "0"},  {"NQ", "2"},
        {"addJw", "0"},    {"itert", "3"},     {"strp", "0"},      {"bnd1", "100"},    {"wcp", "1"},
        {"rkk", "0"},      {"nptc", "0"},      {"limw", "0"},      {"nnpp", "260"},    {"nnppmin", "100"},
        {"nnppend", "200"}, {"dindc", "0"},    {"mbmod", "0"},     {"md2l", "4"},      {"kpr40", "0"},
        {"nmk82", "0"},    {"lim88", "0"},     {"nmk9", "0"},      {"limmart", "0"},
    };
    // Written as the line right after the code entry.
    std::string title = "small test code";
    int nk = 1;
    int nr = 1;
    // 100 decision delays, written on one line after md2l.
    std::vector<int> decp = std::vector<int>(100, 0);
    // kpr[i][j] is written row by row, i outer and j inner, as 1600 lines after the decp line.
    pair_taps kpr[40][40] = {};
    // jarr is written by column: line c holds jarr[i][c] for i = 0..39.
    int jarr[40][40] = {};
    // Only the rows j < nr and the columns i < nk of massJw are written, each capped at 40.
    int massJw[40][40] = {};

    // Optimiser file.
    int nstep = 3;
    int inmst = 0;
    int controln = 9;
    // 8001 values each; together these are the 16002 kdp and nzp values that the short-file
    // warnings count.
    std::vector<int> kdp = std::vector<int>(8001, 0);
    std::vector<int> nzp = std::vector<int>(8001, 0);

    // Decision delays 3 6 9 followed by 9s. Pair (0, 0) gets taps 0 1 3, which the console echo
    // test expects as W=3.
    param_desc()
    {
        const int d[] = {3, 6, 9};
        for (int k = 0; k < 100; ++k)
            decp[k] = k < 3 ? d[k] : 9;
        set_taps(0, 0, {0, 1, 3});
    }

    // Replaces the value in place, so the reading order of the scalars is kept. A key not in the
    // list throws, so a misspelt key fails the test instead of being ignored.
    void set(const std::string& key, const std::string& value)
    {
        for (auto& kv : scalars)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        throw std::logic_error("no such key " + key);
    }

    // Taps of pair (i, j); massJw and jarr follow the count.
    void set_taps(int i, int j, std::vector<int> delays)
    {
        // The whole pair is cleared first, so delays from an earlier call do not survive a shorter
        // list.
        kpr[i][j] = {};
        kpr[i][j].count = static_cast<int>(delays.size());
        for (size_t e = 0; e < delays.size(); ++e)
            kpr[i][j].delay[e] = delays[e];
        // The start count (massJw) and jarr are set to the tap count. Tests that need a different
        // start count overwrite massJw after this call.
        massJw[i][j] = jarr[i][j] = static_cast<int>(delays.size());
    }

    // Writes each scalar as key=value in list order, with extra blocks placed after particular
    // keys. The title follows code, the nk/nr line comes before limw, and decp plus the kpr lines
    // follow md2l. The jarr columns follow kpr40, and the massJw rows follow nmk9.
    std::string main_text() const
    {
        std::string s;
        auto line = [&](const std::string& t) { s += t + "\n"; };
        for (const auto& [key, value] : scalars) {
            // This check has no else, so the nk/nr line comes first and limw itself is still
            // written by the chain below.
            if (key == "limw")
                line("nk=" + std::to_string(nk) + " nr=" + std::to_string(nr));
            // wcp and nptc carry text inside the key part, and nmk82 and nmk9 appear as bare
            // values without a key.
            if (key == "wcp")
                line("wcp(if=0-curprint)=" + value);
            else if (key == "nptc")
                line("nptc(if=1 - form tests)=" + value);
            else if (key == "nmk82" || key == "nmk9")
                line(value);
            else
                line(key + "=" + value);
            if (key == "code")
                line(title);
            if (key == "md2l") {
                line("decp=");
                std::string l;
                for (int v : decp)
                    l += std::to_string(v) + " ";
                line(l);
                // 40 x 40 pair lines, each with the count and 16 delays.
                for (int i = 0; i < 40; ++i)
                    for (int j = 0; j < 40; ++j) {
                        std::string t = std::to_string(kpr[i][j].count);
                        for (int v : kpr[i][j].delay)
                            t += " " + std::to_string(v);
                        line(t);
                    }
            }
            if (key == "kpr40")
                for (int c = 0; c < 40; ++c) {
                    std::string t;
                    for (int i = 0; i < 40; ++i)
                        t += std::to_string(jarr[i][c]) + " ";
                    line(t);
                }
            // One line per check branch j, holding the start counts of the information branches i.
            if (key == "nmk9")
                for (int j = 0; j < nr && j < 40; ++j) {
                    std::string t;
                    for (int i = 0; i < nk && i < 40; ++i)
                        t += std::to_string(massJw[i][j]) + " ";
                    line(t);
                }
        }
        return s;
    }

    std::string dp_text() const
    {
        // The optimiser file holds nstep and inmst, then kdp and nzp, then controln.
        std::string s = "nstep=" + std::to_string(nstep) + "\ninmst=" + std::to_string(inmst) + "\n";
        for (const auto* v : {&kdp, &nzp}) {
            // Values go 20 to a line. Because 8001 = 400 x 20 + 1, each vector ends with a line
            // holding its single last value, and then a blank line follows.
            for (size_t n = 0; n < v->size(); ++n)
                s += std::to_string((*v)[n]) + ((n % 20 == 19) ? "\n" : " ");
            s += "\n";
        }
        return s + "controln=" + std::to_string(controln) + "\n";
    }
};

} // namespace tilmar_test
