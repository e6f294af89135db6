// A PDF file as pdfinfo and pdftotext -bbox see it.
#pragma once

#include <string>
#include <vector>

namespace pdftest {

struct Word {
    std::string text;
    double xMin, yMin, xMax, yMax;  // points, from the page's top left corner
};

struct PdfFile {
    int pages = 0;
    double width = 0, height = 0;  // the first page's size in points, as pdfinfo gives it
    int rotation = 0;              // the first page's rotation in degrees
    std::vector<Word> words;       // of the first page, in reading order

    // Both tools run on the file; throws std::runtime_error when either fails.
    static PdfFile read(const std::string& path);
    // The first page's words, joined with blanks.
    std::string text() const;
    // The page as it is shown, after its rotation.
    bool landscape() const;
};

}  // namespace pdftest
