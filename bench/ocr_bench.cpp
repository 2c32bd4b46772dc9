// Searchable PDFs: the batch mode with --ocr eng against the tesseract command on the same page
// images plus the batch mode without --ocr. Pages of printed text are made at 300 pixels per
// inch in several fonts and sizes (one in two columns, one under uneven light); for each the
// share of its words pdftotext finds in our PDF (and the tesseract command in its text), and
// the share whose box in the PDF overlaps the printed word (IoU >= 0.5). Every job is a child
// process of its own, so that its processor time (user + system) and peak memory are its own.
//
// Usage: ocr_bench [PAGES_PER_KIND [RUNS]]   (default 1 page of each of the 4 kinds, 1 run)

#include "bench/bench_common.h"
#include "cli/batch.h"
#include "imaging/pixel_memory.h"
#include "layout/geometry.h"
#include "tests/ocr/text_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using qv::test::InkBox;
using qv::test::PrintedLine;
using qv::test::PrintedPage;
using qv::test::PrintedWord;

// The cost of one child process, or of several run one after the other once they are summed with
// Add.
struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads
    long peakMegabytes = 0;
    // Starts true so that an empty Measure can be a sum: Add can only clear it, and one failed job
    // marks the whole sum as failed.
    bool ok = true;
    void Add(const Measure& m) {
        seconds += m.seconds;
        cpuSeconds += m.cpuSeconds;
        // Times add up, but the peak is the largest single child's, since the children summed here
        // never run at the same time. Peaks of 200 and 300 MB give 300, not 500.
        peakMegabytes = std::max(peakMegabytes, m.peakMegabytes);
        ok = ok && m.ok;
    }
};

// The start is taken by the caller before fork, so the wall time includes creating the process. A
// status other than 0 ends up as ok = false.
Measure Wait(pid_t pid, std::chrono::steady_clock::time_point start) {
    const qv::bench::ChildRun run = qv::bench::WaitForChild(pid, start);
    Measure m;
    m.seconds = run.seconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMegabytes = run.peakMegabytes;
    m.ok = run.status == 0;
    return m;
}

// Runs the job in a forked copy of this process, so it sees the captured variables as they are
// now, but nothing it changes in memory comes back. Only its files and its exit status do.
Measure RunChild(const std::function<int()>& job) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        std::_Exit(job());
    // Reached by the parent alone: the child has ended in _Exit, which runs no destructors and
    // does not flush stdio, so output still buffered by the parent is not printed twice.
    return Wait(pid, start);
}

// The program itself, not a shell: its usage is the command's alone.
Measure RunProgram(std::vector<std::string> args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        // execvp finds the end of the arguments by this null pointer. The strings in args must
        // outlive the call, as argv only points into them.
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        // Reached only if execvp could not start the program; 127 is the shell's code for a
        // command not found, and Wait turns it into ok = false.
        std::_Exit(127);
    }
    return Wait(pid, start);
}

// Returns what the command wrote to its standard output. Its exit status is dropped: a command
// that fails or cannot start gives a short or empty text, which then shows up as a low share of
// words found.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (pipe)
        pclose(pipe);
    return text;
}

// Sentences of common words, the same every run.
class Prose {
public:
    // Adds words until the next one would pass maxChars. That word is dropped, not kept for the
    // next line, though the generator has moved on. The first word is taken whatever its length,
    // so a line is never empty.
    std::string Line(int maxChars) {
        static const char* const words[] = {
            "the",     "morning",  "train",   "left",      "station", "before",    "seven",
            "and",     "most",     "people",  "were",      "reading", "their",     "papers",
            "about",   "weather",  "market",  "prices",    "rose",    "again",     "last",
            "week",    "while",    "small",   "farmers",   "waited",  "for",       "rain",
            "river",   "bridge",   "opened",  "after",     "long",    "repairs",   "city",
            "council", "agreed",   "to",      "build",     "new",     "school",    "near",
            "park",    "children", "played",  "football",  "every",   "evening",   "under",
            "old",     "trees",    "letters", "arrived",   "from",    "distant",   "friends",
            "who",     "wrote",    "of",      "travels",   "through", "mountains", "valleys",
            "quiet",   "villages", "where",   "bread",     "was",     "baked",     "each",
            "day",     "by",       "hand",    "with",      "great",   "care",      "music",
            "filled",  "hall",     "when",    "orchestra", "began",   "play",      "second",
            "half",    "concert",  "ended",   "late",      "night",   "under",     "bright",
            "stars",   "ship",     "carried", "coffee",    "tea",     "spices",    "across",
            "ocean",   "harbour",  "workers", "unloaded",  "boxes",   "quickly",   "because",
            "storm",   "coming",   "north",   "winter",    "cold",    "snow",      "covered",
            "roads",   "fields",   "garden",  "flowers",   "summer",  "warm",      "light"};
        std::string line;
        for (;;) {
            std::string word = words[Next() % (sizeof words / sizeof *words)];
            // Plain letter arithmetic is enough because every word in the table starts with a
            // lower-case ASCII letter.
            if (capital_)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            // The flag is borrowed here for "this word gets a mark", about one word in nine; a
            // third of the marks are commas, the rest full stops.
            capital_ = Next() % 9 == 0;
            if (capital_)
                word += Next() % 3 == 0 ? "," : ".";
            // Back to its own meaning: only a full stop makes the next word a capital one, a comma
            // does not.
            capital_ = capital_ && word.back() == '.';
            if (!line.empty() && int(line.size() + 1 + word.size()) > maxChars)
                return line;
            line += (line.empty() ? "" : " ") + word;
        }
    }

private:
    // A linear congruential step; unsigned overflow wraps by definition, so the sequence is the
    // same everywhere. Bits 16 to 30 are returned (0 to 32767) because the low bits of such a
    // generator repeat after few steps.
    unsigned Next() { return state_ = state_ * 1103515245u + 12345u, (state_ >> 16) & 0x7FFF; }
    unsigned state_ = 7;
    bool capital_ = true;
};

constexpr int PageWidth = 2550; // Letter at 300 pixels per inch
constexpr int PageHeight = 3300;

// One column with 150 pixels left free on each side. Lines are 1.7 em apart and a character is
// taken as 0.6 em wide: an em of 50 pixels gives a step of 85 and 2250 * 10 / 300 = 75 characters.
PrintedPage Column(Prose& prose, const char* font, int points, bool unevenLight) {
    PrintedPage page{PageWidth, PageHeight, {}, unevenLight};
    const int em = qv::test::EmPixels(points);
    const int step = em * 17 / 10;
    const int chars = (PageWidth - 300) * 10 / (em * 6);
    for (int baseline = 300; baseline < PageHeight - 250; baseline += step)
        page.Lines.push_back({prose.Line(chars), font, points, 150, baseline});
    return page;
}

// Both columns share their baselines, and each gets about 1000 pixels of text: an em of 40 gives
// 10000 / 240 = 41 characters. The prose runs on from the left line to the right one beside it.
PrintedPage TwoColumns(Prose& prose) {
    PrintedPage page{PageWidth, PageHeight, {}, false};
    const int em = qv::test::EmPixels(10);
    const int chars = 1000 * 10 / (em * 6);
    for (int baseline = 300; baseline < PageHeight - 250; baseline += em * 17 / 10) {
        page.Lines.push_back({prose.Line(chars), "DejaVuSerif", 10, 150, baseline, 1250});
        page.Lines.push_back({prose.Line(chars), "DejaVuSerif", 10, 1350, baseline});
    }
    return page;
}

// Used for both the tesseract text and the pdftotext output, so the two recalls are counted by the
// same rule.
std::vector<std::string> Words(const std::string& text) {
    return qv::test::SplitWords(text);
}

// The share of printed words whose box in the PDF page overlaps their ink by IoU >= 0.5.
double InPlace(const std::string& pdf, int page, const std::vector<PrintedWord>& printed) {
    const std::string p = std::to_string(page);
    const std::string html = Output("pdftotext -bbox -f " + p + " -l " + p + " " + pdf + " -");
    // Batch sets no page options, so this must stay equal to its defaults; otherwise every box is
    // shifted and the share falls though the PDF is right.
    qv::PageGeometry geometry; // the batch mode's default: Letter, 10 mm margins
    constexpr double Pt = 72 / 25.4;
    const qv::RectF area = qv::FitImage(geometry.PrintableAreaMm(), PageWidth, PageHeight);
    // From points to millimetres on the paper, then to pixels of the page image: the left edge of
    // the placed image gives 0, its right edge PageWidth.
    const auto x = [&](double pt) { return (pt / Pt - area.x) / area.width * PageWidth; };
    // pdftotext measures y from the top of the paper, while the area's y is measured from the
    // bottom. So pt is turned round first, then taken as a distance below the image's top edge.
    const auto y = [&](double pt) {
        return (area.y + area.height - (geometry.PaperHeightPt - pt) / Pt) / area.height *
               PageHeight;
    };
    // Groups 1 to 4 are the box, group 5 the text. The attributes must come in just this order.
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" )re"
                          R"re(yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<std::pair<std::string, InkBox>> found;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        found.push_back({(*it)[5],
                         {int(x(std::stod((*it)[1]))), int(y(std::stod((*it)[2]))),
                          int(x(std::stod((*it)[3]))), int(y(std::stod((*it)[4])))}});
    int good = 0;
    // Common words occur many times on a page, so the text alone is not enough: the box has to
    // match too. The break counts a printed word once at most.
    for (const PrintedWord& w : printed)
        for (const auto& [text, box] : found)
            if (text == w.Text && qv::test::IoU(w.Box, box) >= 0.5) {
                ++good;
                break;
            }
    // The page must have printed words: 0 / 0 would be NaN, which fails the limit in main.
    return double(good) / double(printed.size());
}

int Batch(const std::vector<std::string>& files, const std::string& output, bool ocr) {
    qv::BatchOptions options;
    options.Files = files;
    options.Output = output;
    options.Quiet = true;
    if (ocr)
        options.Text.Languages = "eng";
    std::ostringstream log;
    const int status = qv::RunBatchJob(options, log);
    // The log is shown only on failure. The status becomes the child's exit code, which Wait takes
    // as success only when it is 0.
    if (status != qv::BatchExitOk)
        std::cerr << log.str();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse(); // as the program runs
    const int perKind = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const fs::path out = fs::temp_directory_path() / ("ocr_bench_" + std::to_string(getpid()));
    fs::create_directories(out);

    // One generator for all pages, so each page has its own text, yet the whole set is the same
    // every run.
    Prose prose;
    std::vector<std::string> names, files;
    std::vector<std::vector<PrintedWord>> printed;
    for (int k = 0; k < perKind; ++k) {
        // A braced list is evaluated from left to right, so the pages draw their words from prose
        // in a fixed order. Adding or moving a kind changes the text of the pages after it.
        const std::pair<std::string, PrintedPage> kinds[] = {
            {"serif 11 pt", Column(prose, "DejaVuSerif", 11, false)},
            {"sans 9 pt", Column(prose, "DejaVuSans", 9, false)},
            {"two columns, serif 10 pt", TwoColumns(prose)},
            {"sans 12 pt, uneven light", Column(prose, "DejaVuSans", 12, true)}};
        for (const auto& [name, page] : kinds) {
            names.push_back(name);
            files.push_back((out / ("page" + std::to_string(files.size()) + ".png")).string());
            // Draws the page to the file and keeps the words with their boxes as the truth to
            // compare with. names, files and printed share one index, and page i + 1 of the PDF is
            // files[i].
            printed.push_back(qv::test::PrintPage(page, files.back()));
        }
    }

    Measure tesseract, plain, ocr;
    std::vector<double> tesseractRecall(files.size());
    for (int run = 0; run < runs; ++run) {
        Measure t;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string base = (out / ("tesseract" + std::to_string(i))).string();
            t.Add(RunProgram({"tesseract", files[i], base}));
            // tesseract adds .txt to the base name it is given. RunProgram has waited for it, so
            // the text is complete.
            std::ifstream in(base + ".txt");
            std::stringstream text;
            text << in.rdbuf();
            tesseractRecall[i] = qv::test::Recall(printed[i], Words(text.str()));
        }
        const Measure p =
            RunChild([&] { return Batch(files, (out / "plain.pdf").string(), false); });
        const Measure o = RunChild([&] { return Batch(files, (out / "ocr.pdf").string(), true); });
        // The fastest run of each counts: other work on a shared machine only adds.
        const auto keep = [&](Measure& best, const Measure& m) {
            // The first run is always taken, because an empty Measure has 0 seconds and nothing
            // would beat it. The whole Measure is copied, so its wall time and peak belong to the
            // same run.
            if (run == 0 || m.cpuSeconds < best.cpuSeconds)
                best = m;
        };
        keep(tesseract, t);
        keep(plain, p);
        keep(ocr, o);
    }

    // Each run writes this file anew, so the accuracy figures are those of the last run, not of
    // the fastest.
    const std::string pdf = (out / "ocr.pdf").string();
    std::printf("%zu pages of %dx%d pixels (300 ppi), %d cores, fastest of %d runs\n\n",
                files.size(), PageWidth, PageHeight, int(sysconf(_SC_NPROCESSORS_ONLN)), runs);
    std::printf("%-28s %6s %10s %10s %12s\n", "page", "words", "pdftotext", "tesseract",
                "IoU >= 0.5");
    bool accurate = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int page = int(i) + 1;
        const double recall = qv::test::Recall(
            printed[i], Words(Output("pdftotext -f " + std::to_string(page) + " -l " +
                                     std::to_string(page) + " " + pdf + " -")));
        const double inPlace = InPlace(pdf, page, printed[i]);
        std::printf("%-28s %6zu %9.1f%% %9.1f%% %11.1f%%\n", names[i].c_str(), printed[i].size(),
                    100 * recall, 100 * tesseractRecall[i], 100 * inPlace);
        // All pages must pass: 95% of the words found, at most 2 points behind tesseract, and 85%
        // in place. If tesseract finds 99%, the PDF needs 97%; if it finds 96%, the 95% limit
        // decides.
        accurate =
            accurate && recall >= 0.95 && recall >= tesseractRecall[i] - 0.02 && inPlace >= 0.85;
    }
    // qpdf exits with 0 only without errors and warnings, so a warning fails the check too.
    const bool valid = std::system(("qpdf --check " + pdf + " >/dev/null").c_str()) == 0;
    std::printf("\n%-34s %8s %8s %9s\n", "", "wall s", "cpu s", "peak MB");
    const auto line = [](const char* name, const Measure& m) {
        std::printf("%-34s %8.2f %8.2f %9ld%s\n", name, m.seconds, m.cpuSeconds, m.peakMegabytes,
                    m.ok ? "" : "  FAILED");
    };
    line("tesseract command (every page)", tesseract);
    line("batch without --ocr", plain);
    line("batch with --ocr eng", ocr);
    // Searchable export is set against doing both jobs apart: 8 s for tesseract, 1 s for the plain
    // batch and 10.8 s with --ocr give 1.20, within the target.
    const double cpuRatio = ocr.cpuSeconds / (tesseract.cpuSeconds + plain.cpuSeconds);
    const double wallRatio = ocr.seconds / (tesseract.seconds + plain.seconds);
    std::printf("\nprocessor time with --ocr / (tesseract + without): %.2f (target <= 1.25)\n",
                cpuRatio);
    std::printf("wall time with --ocr / (tesseract + without):      %.2f (target < 1)\n",
                wallRatio);
    std::printf("qpdf --check: %s\n", valid ? "passes" : "FAILS");
    fs::remove_all(out);
    // The wall ratio is only printed; the processor time ratio decides the exit code, together
    // with the jobs, the accuracy and the qpdf check.
    return tesseract.ok && plain.ok && ocr.ok && valid && accurate && cpuRatio <= 1.25 ? 0 : 1;
}
