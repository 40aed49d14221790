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
