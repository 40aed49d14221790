// The extension of the filter a save dialog was left on.
#include <gtest/gtest.h>

#include <vector>

#include "core/files.h"

TEST(Files, TheChosenFiltersExtensionIsAddedToANameWithoutOne) {
    struct Case {
        const char* path;
        const char* filter;
        const char* written;
    };
    for (const Case& c : std::vector<Case>{
             {"/home/t/grafico", "Documento PDF (*.pdf)", "/home/t/grafico.pdf"},
             {"/home/t/grafico", "Immagine PNG (*.png)", "/home/t/grafico.png"},
             {"/home/t/grafico.png", "Documento PDF (*.pdf)", "/home/t/grafico.png"},  // the user's own
             {"/home/t/misure.2026", "CSV (*.csv)", "/home/t/misure.2026"},
             {"/home/t.d/misure", "CSV (*.csv)", "/home/t.d/misure.csv"},  // a dot in the folder only
             {"/home/t/.misure", "CSV (*.csv)", "/home/t/.misure.csv"},
             {"misure", "CSV (*.csv *.txt)", "misure.csv"},
             {"/home/t/misure", "Tutti i file (*)", "/home/t/misure"},
             {"/home/t/misure", "", "/home/t/misure"},
             {"", "CSV (*.csv)", ""},
         })
        EXPECT_EQ(WithFilterExtension(c.path, c.filter), c.written) << c.path << " / " << c.filter;
}

// A report's title as a file name: nothing that makes it a path or hides it.
TEST(Files, AFileNameOfATitle) {
    const std::string longTitle(100, 'a');
    const std::string accented = std::string(79, 'x') + "à";  // the last character across the 80-byte cut
    const struct {
        std::string title, name;
    } cases[] = {
        {"Cella frigorifera 3", "Cella frigorifera 3"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".nascosto", "_nascosto"},
        {"a\nb\tc\\d", "a_b_c_d"},
        {"  ", ""},
        {"//", ""},
        {longTitle, std::string(80, 'a')},
        {accented, std::string(79, 'x')},
        {"Umidità ", "Umidità"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileNameOf(c.title), c.name) << c.title;
}
