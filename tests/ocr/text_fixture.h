#pragma once

// Pages of printed text made at test time with ImageMagick and the DejaVu fonts, and the ink
// box of every word, measured on the clean rendering: what the text recognition must find.

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/loader.h"

namespace qv::test {

struct PrintedLine {
    std::string Text; // words split by single spaces, no single quotes
    std::string Font; // a DejaVu file name: "DejaVuSans", "DejaVuSerif", "DejaVuSansMono"
    int PointSize = 12;
    int X = 0;
    int Baseline = 0; // pixels from the top
    int Until = 0;    // where the line's column ends (0: the page's edge)
};

struct PrintedPage {
    int Width = 0;
    int Height = 0;
    std::vector<PrintedLine> Lines;
    // Darkened towards one side, as a page photographed under a lamp.
    bool UnevenLight = false;
};

struct InkBox {
    int Left = 0, Top = 0, Right = 0, Bottom = 0; // right and bottom exclusive
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

struct PrintedWord {
    std::string Text;
    InkBox Box;
};

inline double IoU(const InkBox& a, const InkBox& b) {
    const int w = std::min(a.Right, b.Right) - std::max(a.Left, b.Left);
    const int h = std::min(a.Bottom, b.Bottom) - std::max(a.Top, b.Top);
    if (w <= 0 || h <= 0)
        return 0;
    const double common = double(w) * h;
    return common / (double(a.Width()) * a.Height() + double(b.Width()) * b.Height() - common);
}

// The page's lines are rendered at 300 pixels per inch.
inline int EmPixels(int pointSize) {
    return pointSize * 300 / 72;
}

inline std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The words of each line: the runs of inked columns within the line's band, joined across all
// gaps but the widest ones, one fewer than the line has words.
inline std::vector<PrintedWord> MeasureWords(const TBGRABitmap& clean, const PrintedPage& page) {
    std::vector<PrintedWord> words;
    for (const PrintedLine& line : page.Lines) {
        const int em = EmPixels(line.PointSize);
        const int top = std::max(0, line.Baseline - em);
        const int bottom = std::min(clean.Height(), line.Baseline + em * 2 / 5);
        const auto inked = [&](int x, int y) { return clean.At(x, y).green < 128; };
        std::vector<InkBox> runs;
        bool inRun = false;
        const int end = line.Until > 0 ? line.Until : clean.Width();
        for (int x = line.X; x < end; ++x) {
            int first = -1, last = -1;
            for (int y = top; y < bottom; ++y)
                if (inked(x, y)) {
                    if (first < 0)
                        first = y;
                    last = y;
                }
            if (first < 0) {
                inRun = false;
                continue;
            }
            if (!inRun)
                runs.push_back({x, first, x + 1, last + 1});
            inRun = true;
            InkBox& run = runs.back();
            run.Right = x + 1;
            run.Top = std::min(run.Top, first);
            run.Bottom = std::max(run.Bottom, last + 1);
        }
        const std::vector<std::string> texts = SplitWords(line.Text);
        if (texts.empty() || runs.size() < texts.size())
            throw std::runtime_error("the fixture's line \"" + line.Text + "\" shows " +
                                     std::to_string(runs.size()) + " words");
        // Gap i is the one after run i; the widest separate the words.
        std::vector<std::size_t> gaps(runs.size() - 1);
        for (std::size_t g = 0; g < gaps.size(); ++g)
            gaps[g] = g;
        std::stable_sort(gaps.begin(), gaps.end(), [&](std::size_t a, std::size_t b) {
            return runs[a + 1].Left - runs[a].Right > runs[b + 1].Left - runs[b].Right;
        });
        gaps.resize(texts.size() - 1);
        std::sort(gaps.begin(), gaps.end());
        std::size_t run = 0;
        for (std::size_t w = 0; w < texts.size(); ++w) {
            const std::size_t last = w < gaps.size() ? gaps[w] : runs.size() - 1;
            InkBox box = runs[run];
            for (; run <= last; ++run) {
                box.Right = runs[run].Right;
                box.Top = std::min(box.Top, runs[run].Top);
                box.Bottom = std::max(box.Bottom, runs[run].Bottom);
            }
            words.push_back({texts[w], box});
        }
    }
    return words;
}

inline void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Renders the page into `path` (a PNG) and returns its words with their ink boxes.
inline std::vector<PrintedWord> PrintPage(const PrintedPage& page, const std::string& path) {
    const std::string clean = path + ".clean.png";
    std::string command = "convert -size " + std::to_string(page.Width) + "x" +
                          std::to_string(page.Height) + " xc:white -density 300 -fill black";
    for (const PrintedLine& line : page.Lines)
        command += " -font /usr/share/fonts/truetype/dejavu/" + line.Font + ".ttf -pointsize " +
                   std::to_string(line.PointSize) + " -annotate +" + std::to_string(line.X) + "+" +
                   std::to_string(line.Baseline) + " '" + line.Text + "'";
    command += " -type TrueColor PNG24:" + clean;
    Shell(command);
    std::string finish = "cp " + clean + " " + path;
    if (page.UnevenLight)
        finish = "convert " + clean + " \\( -size " + std::to_string(page.Height) + "x" +
                 std::to_string(page.Width) +
                 " gradient:white-gray45 -rotate 90 \\) -compose multiply -composite " +
                 "-type TrueColor PNG24:" + path;
    Shell(finish);
    return MeasureWords(LoadBitmapFromFile(clean), page);
}

// How many of the printed words are among `found` (each found word counts once).
inline double Recall(const std::vector<PrintedWord>& printed, std::vector<std::string> found) {
    int hits = 0;
    for (const PrintedWord& word : printed) {
        const auto at = std::find(found.begin(), found.end(), word.Text);
        if (at != found.end()) {
            found.erase(at);
            ++hits;
        }
    }
    return printed.empty() ? 0 : double(hits) / double(printed.size());
}

// A letter in two fonts and three sizes.
inline PrintedPage LetterPage() {
    return {
        2400,
        640,
        {{"Dear Ms Fairweather, thank you for your letter of March.", "DejaVuSerif", 12, 60, 90},
         {"The parcel with the seven brass lamps arrived on Tuesday.", "DejaVuSerif", 12, 60, 160},
         {"Invoice 4711: total amount due within thirty days.", "DejaVuSans", 10, 60, 240},
         {"Quarterly Report", "DejaVuSans-Bold", 20, 60, 360},
         {"Kind regards from the whole team in Hamburg.", "DejaVuSans", 14, 60, 460},
         {"reference code QX-2291 printed in monospace", "DejaVuSansMono", 11, 60, 560}},
        false};
}

// Two columns of text, the left one in the shadow.
inline PrintedPage TwoColumnPage() {
    PrintedPage page{2200, 1100, {}, true};
    const char* left[] = {"Rivers carry sand and silt", "down to the sea, where the",
                          "deltas grow slowly over",    "many centuries of floods.",
                          "Farmers plant rice on the",  "rich soil the water leaves",
                          "behind when it goes back",   "into its bed in autumn."};
    const char* right[] = {"Glaciers carve deep valleys", "into the old mountains of",
                           "the northern countries and",  "leave lakes behind them as",
                           "the ice melts in the warm",   "summers after the long and",
                           "dark winters of the north,",  "year after year again."};
    for (int i = 0; i < 8; ++i) {
        page.Lines.push_back({left[i], "DejaVuSerif", 11, 60, 100 + 120 * i, 1100});
        page.Lines.push_back({right[i], "DejaVuSerif", 11, 1150, 100 + 120 * i});
    }
    return page;
}

} // namespace qv::test
